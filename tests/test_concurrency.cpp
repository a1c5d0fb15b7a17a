// Value requests on several threads at once: every answer right, and one
// request held inside the lock (by the spy, on an event) while others come.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "guarded_buffer.h"
#include "host.h"
#include "import_hook.h"

namespace {

// Work run on a thread of its own; Result stays -100 until it returns.
struct ThreadCall {
    std::function<int()> Work;
    volatile LONG Result = -100;
    HANDLE Thread = nullptr;

    static DWORD WINAPI Run(LPVOID Parameter) {
        auto* call = static_cast<ThreadCall*>(Parameter);
        InterlockedExchange(&call->Result, call->Work());
        return 0;
    }
    void Start() {
        Thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
        if (!Thread) throw std::runtime_error("CreateThread failed");
    }
    // True where the work came back within the time.
    bool Finished(DWORD Milliseconds) const {
        return WaitForSingleObject(Thread, Milliseconds) == WAIT_OBJECT_0;
    }
    ~ThreadCall() {
        if (Thread) {
            WaitForSingleObject(Thread, INFINITE);
            CloseHandle(Thread);
        }
    }
};

struct Request {
    std::wstring Name;
    int Field;
    int Result;
    std::wstring Text;
};

TEST(Concurrency, ManyThreadsAtOnceAllGetTheirAnswers) {
    PluginDll plugin(PluginPath());
    TempFolder folder;
    ClassesKey key(UniqueExtension(L"conc"));
    key.SetText(L"Content Type", L"Text/X-Concurrent");
    key.SetText(L"", L"Concurrent File");
    const std::wstring keyed = folder.AddFile(L"a" + key.Ext);
    const std::wstring jpg = folder.AddFile(L"Photo.JPG");
    const std::wstring html = folder.AddFile(L"page.html");
    const std::wstring noExt = folder.AddFile(L"noext");
    const std::wstring dir = folder.AddFolder(L"dir.jpg");
    const std::vector<Request> requests = {
        {keyed, 0, 11, L"text/x-concurrent"},
        {keyed, 1, 11, L"concurrent file"},
        {keyed, 2, -3, L""},
        {jpg, 2, 11, L"image/jpeg"},
        {jpg, 3, 11, L"JPEG images"},
        {noExt, 0, 11, L"application/octet-stream [def]"},
        {noExt, 1, -3, L""},
        {dir, 0, -3, L""},
        {jpg, 7, -3, L""},
    };
    // The html row, whatever the table holds, answers the same every time.
    wchar_t htmlText[64] = {};
    const int htmlResult = plugin.GetValueW(html.c_str(), 3, 0, htmlText, sizeof htmlText, 0);

    constexpr int Threads = 8, Rounds = 150;
    volatile LONG wrong = 0, asked = 0;
    std::vector<std::unique_ptr<ThreadCall>> calls;
    for (int t = 0; t < Threads; ++t) {
        calls.push_back(std::make_unique<ThreadCall>());
        calls.back()->Work = [&, t] {
            for (int round = 0; round < Rounds; ++round) {
                const Request& r = requests[(t + round) % requests.size()];
                wchar_t buffer[64];
                std::memset(buffer, 0x5A, sizeof buffer);
                int result;
                if (round % 2) {
                    result = plugin.GetValueW(r.Name.c_str(), r.Field, 0, buffer, sizeof buffer, 0);
                } else {
                    const std::string name = Narrow(r.Name);  // ASCII names
                    result = plugin.GetValue(name.c_str(), r.Field, 0, buffer, sizeof buffer, 0);
                }
                const bool right = result == r.Result &&
                                   (result != 11 ? buffer[0] == 0x5A5A : r.Text == buffer);
                if (!right) InterlockedIncrement(&wrong);
                wchar_t other[64] = {};
                if (plugin.GetValueW(html.c_str(), 3, 0, other, sizeof other, 0) != htmlResult ||
                    std::wcscmp(other, htmlText) != 0)
                    InterlockedIncrement(&wrong);
                InterlockedIncrement(&asked);
            }
            return 0;
        };
    }
    for (auto& call : calls) call->Start();
    for (auto& call : calls) ASSERT_TRUE(call->Finished(60000));
    EXPECT_EQ(Threads * Rounds, asked);
    EXPECT_EQ(0, wrong);
}

// One request held inside the lock: its existence test waits on Release.
class HeldLock : public ::testing::Test {
protected:
    void SetUp() override {
        Blocker = Folder.AddFile(L"held.jpg");
        Second = Folder.AddFile(L"second.jpg");
        std::memset(BlockerBuffer, 0x5A, sizeof BlockerBuffer);
        SpyRules.Attributes = [this](LPCWSTR Name) {
            if (Blocker == Name) {
                SetEvent(Entered);
                WaitForSingleObject(Release, 30000);
            } else if (Second == Name) {
                // The first request has written its buffer before this one
                // got into the lock.
                SecondSawFirstDone = std::wcscmp(BlockerBuffer, L"JPEG images") == 0;
            }
            return SpyReal.GetFileAttributesW(Name);
        };
    }
    void TearDown() override {
        // Whatever failed, nothing may stay blocked inside the DLL.
        SetEvent(Release);
        for (ThreadCall* call : {&First, &Waiting})
            if (call->Thread) call->Finished(30000);
    }

    PluginDll Plugin{PluginPath()};
    TempFolder Folder;
    PluginSpy Spy{Plugin.Module, SpyFiles | SpyLocks};
    std::wstring Blocker, Second;
    HANDLE Entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wchar_t BlockerBuffer[64];
    volatile bool SecondSawFirstDone = false;
    // Declared last, so that their threads end before the rest goes.
    ThreadCall First, Waiting;

public:
    ~HeldLock() override {
        CloseHandle(Entered);
        CloseHandle(Release);
    }
};

TEST_F(HeldLock, DelayedRequestsAndFieldListingDoNotWaitWhileASecondRequestDoes) {
    First.Work = [this] {
        return Plugin.GetValueW(Blocker.c_str(), 3, 0, BlockerBuffer, sizeof BlockerBuffer, 0);
    };
    First.Start();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(Entered, 10000)) << "first request not inside";
    // The lock that the first request holds now is the value lock.
    const void* valueLock = nullptr;
    for (const auto& lock : Spy.Log().Locks)
        if (lock.second.Enters == lock.second.Leaves + 1) valueLock = lock.first;
    ASSERT_NE(nullptr, valueLock);

    // A delayed request, in UTF-16 and in 8-bit, answers 0 at once.
    GuardedBuffer delayedWide(64), delayedAnsi(64);
    const std::string secondAnsi = Narrow(Second);
    ThreadCall delayed;
    delayed.Work = [&] {
        const int wide =
            Plugin.GetValueW(Second.c_str(), 3, 0, delayedWide.Data(), delayedWide.Size(), 1);
        const int ansi =
            Plugin.GetValue(secondAnsi.c_str(), 3, 0, delayedAnsi.Data(), delayedAnsi.Size(), 1);
        return wide == 0 && ansi == 0 ? 1 : 0;
    };
    delayed.Start();
    EXPECT_TRUE(delayed.Finished(5000)) << "a delayed request waited for the lock";

    // The field listing takes no lock either.
    char name[64] = {}, units[8] = {};
    ThreadCall listing;
    listing.Work = [&] { return Plugin.GetSupportedField(0, name, units, sizeof name); };
    listing.Start();
    EXPECT_TRUE(listing.Finished(5000)) << "the field listing waited for the lock";

    // An ordinary request waits at the lock, before its existence test.
    wchar_t secondBuffer[64];
    std::memset(secondBuffer, 0x5A, sizeof secondBuffer);
    Waiting.Work = [&] {
        return Plugin.GetValueW(Second.c_str(), 2, 0, secondBuffer, sizeof secondBuffer, 0);
    };
    Waiting.Start();
    EXPECT_FALSE(Waiting.Finished(500)) << "the second request did not wait";
    for (const std::wstring& queried : Spy.Log().AttributeQueries)
        EXPECT_NE(Second, queried) << "the second request got past the lock";
    EXPECT_EQ(0x5A5A, secondBuffer[0]);
    EXPECT_EQ(-100, First.Result);

    SetEvent(Release);
    ASSERT_TRUE(First.Finished(10000));
    ASSERT_TRUE(Waiting.Finished(10000));
    EXPECT_EQ(11, First.Result);
    EXPECT_STREQ(L"JPEG images", BlockerBuffer);
    EXPECT_EQ(11, Waiting.Result);
    EXPECT_STREQ(L"image/jpeg", secondBuffer);
    EXPECT_TRUE(SecondSawFirstDone);

    EXPECT_EQ(1, delayed.Result);
    EXPECT_TRUE(delayedWide.Untouched());
    EXPECT_TRUE(delayedAnsi.Untouched());
    EXPECT_EQ(11, listing.Result);
    EXPECT_STREQ("Mime Type from Registry", name);

    const SpyLog log = Spy.Log();
    ASSERT_EQ(1u, log.Locks.count(valueLock));
    EXPECT_EQ(2, log.Locks.at(valueLock).Enters);  // the two ordinary requests only
    EXPECT_TRUE(LocksBalanced(log));
}

}  // namespace
