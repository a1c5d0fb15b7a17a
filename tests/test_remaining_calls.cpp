// The three calls that do nothing: they touch no memory they are given and
// change no later answer.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "host.h"

namespace {

// Every answer of the field listing, byte for byte, for indexes -1 to 4.
std::vector<unsigned char> ListingAnswers(PluginDll& Plugin) {
    std::vector<unsigned char> answers;
    for (int index = -1; index <= 4; ++index) {
        char name[32], units[4];
        std::memset(name, 0x55, sizeof name);
        std::memset(units, 0x55, sizeof units);
        const int result = Plugin.GetSupportedField(index, name, units, sizeof name);
        answers.push_back(static_cast<unsigned char>(result));
        answers.insert(answers.end(), name, name + sizeof name);
        answers.insert(answers.end(), units, units + sizeof units);
    }
    return answers;
}

TEST(RemainingCalls, DetectStringWritesNothing) {
    PluginDll plugin(PluginPath());
    for (int size : {0, -1, 1, 2, 255, 2048, INT_MAX, INT_MIN}) {
        GuardedBuffer buffer(2048, 0x3C);
        plugin.GetDetectString(buffer.Chars(), size);
        EXPECT_TRUE(buffer.Untouched()) << "size " << size;
    }
    // A null buffer, and a buffer of no bytes that ends at the guard page.
    plugin.GetDetectString(nullptr, 0);
    plugin.GetDetectString(nullptr, 2048);
    GuardedBuffer empty(0);
    plugin.GetDetectString(empty.Chars(), 0);
    plugin.GetDetectString(empty.Chars(), 100);
    EXPECT_TRUE(empty.MarginIntact());
}

TEST(RemainingCalls, SetDefaultParamsReadsNothing) {
    PluginDll plugin(PluginPath());
    const auto before = ListingAnswers(plugin);
    plugin.SetDefaultParams(nullptr);
    // A record on a no-access page: reading any byte of it would fault.
    GuardedBuffer record(0);
    plugin.SetDefaultParams(reinterpret_cast<TContentDefaultParams*>(record.Chars()));
    EXPECT_TRUE(record.MarginIntact());
    EXPECT_EQ(before, ListingAnswers(plugin));
}

TEST(RemainingCalls, StateInformationDoesNothing) {
    PluginDll plugin(PluginPath());
    GuardedBuffer path(0);
    for (int state : {0, 1, 2, 3, -1, INT_MAX, INT_MIN}) {
        plugin.SendStateInformationW(state, nullptr);
        plugin.SendStateInformationW(state, reinterpret_cast<const WCHAR*>(path.Chars()));
        plugin.SendStateInformationW(state, L"C:\\windows");
    }
    EXPECT_TRUE(path.MarginIntact());
}

TEST(RemainingCalls, LaterAnswersAreUnchanged) {
    PluginDll plugin(PluginPath());
    const auto before = ListingAnswers(plugin);

    WCHAR file[MAX_PATH];
    GetModuleFileNameW(nullptr, file, MAX_PATH);  // an existing .exe file
    GuardedBuffer valueBefore(64);
    const int resultBefore = plugin.GetValueW(file, 0, 0, valueBefore.Data(), 64, 0);

    char detect[64];
    plugin.GetDetectString(detect, sizeof detect);
    plugin.SetDefaultParams(nullptr);
    for (int state : {0, 1, 2, 3, -1, INT_MAX}) plugin.SendStateInformationW(state, L"C:\\");

    EXPECT_EQ(before, ListingAnswers(plugin));
    GuardedBuffer valueAfter(64);
    EXPECT_EQ(resultBefore, plugin.GetValueW(file, 0, 0, valueAfter.Data(), 64, 0));
    EXPECT_EQ(valueBefore.Bytes(), valueAfter.Bytes());
}

}  // namespace
