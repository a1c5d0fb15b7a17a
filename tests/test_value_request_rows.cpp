// The value request's use of the table's rows, run in the test program on a
// table of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "guarded_buffer.h"
#include "mimetable.h"
#include "startup.h"
#include "valuerequest.h"

namespace {

class RequestOnOwnTable : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeCriticalSection(&ValueLock);
        Saved.swap(MimeList);
        MimeList = {
            {L".nam", L"application/x-first", L""},
            {L".nam", L"application/x-second", L"second row's description"},
            {L".ok", L"text/x-ok", L"an ordinary row"},
            // What a loading that failed midway leaves behind the rows.
            {L"", L"", L""},
        };
    }
    void TearDown() override {
        MimeList.swap(Saved);
        DeleteCriticalSection(&ValueLock);
    }

    std::pair<int, std::wstring> Ask(const std::wstring& Name, int Field) {
        GuardedBuffer buffer(256);
        const int result = GetValue(Name.c_str(), Field, buffer.Data(), buffer.Size(), 0);
        if (result != 11) {
            EXPECT_TRUE(buffer.Untouched());
        }
        return {result, result == 11 ? buffer.Text() : std::wstring()};
    }

    std::vector<TMIME_Full_Info> Saved;
    TempFolder Folder;
};

TEST_F(RequestOnOwnTable, FirstEqualRowDecidesEvenWhereItsDescriptionIsEmpty) {
    const std::wstring file = Folder.AddFile(L"a.NAM");
    EXPECT_EQ(std::make_pair(11, std::wstring(L"application/x-first")), Ask(file, 2));
    EXPECT_EQ(std::make_pair(-3, std::wstring()), Ask(file, 3));
}

TEST_F(RequestOnOwnTable, EmptyEntriesGiveNoValue) {
    // A name without extension compares equal to the empty entry, whose
    // texts are empty: field empty, as for no row at all.
    const std::wstring file = Folder.AddFile(L"noextension");
    EXPECT_EQ(-3, Ask(file, 2).first);
    EXPECT_EQ(-3, Ask(file, 3).first);
    const std::wstring ok = Folder.AddFile(L"b.ok");
    EXPECT_EQ(std::make_pair(11, std::wstring(L"an ordinary row")), Ask(ok, 3));
}

TEST_F(RequestOnOwnTable, EmptyTableLeavesFieldsTwoAndThreeEmpty) {
    MimeList.clear();
    const std::wstring file = Folder.AddFile(L"c.ok");
    EXPECT_EQ(-3, Ask(file, 2).first);
    EXPECT_EQ(-3, Ask(file, 3).first);
    EXPECT_EQ(std::make_pair(11, std::wstring(L"application/octet-stream [def]")), Ask(file, 0));
}

}  // namespace
