// Start-up and shut-down: the plug-in loaded and unloaded as the host does
// it, and the start-up procedures themselves, run in a child process of their
// own where they change the test program's globals for good.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "guarded_buffer.h"
#include "host.h"
#include "import_hook.h"
#include "mimetable.h"
#include "startup.h"

namespace {

// Result and text of one value request, with a prefilled buffer that must
// stay as it was unless the result is 11.
int Ask(PluginDll& Plugin, const std::wstring& File, int Field, std::wstring& Value) {
    GuardedBuffer buffer(512);
    const int result = Plugin.GetValueW(File.c_str(), Field, 0, buffer.Data(), 512, 0);
    Value = result == 11 ? buffer.Text() : std::wstring();
    if (result != 11) {
        EXPECT_TRUE(buffer.Untouched()) << Narrow(File) << " field " << Field;
    }
    return result;
}

std::wstring Answer(PluginDll& Plugin, const std::wstring& File, int Field) {
    std::wstring value;
    const int result = Ask(Plugin, File, Field, value);
    return result == 11 ? value : L"<" + std::to_wstring(result) + L">";
}

BOOL CALLBACK CountWindow(HWND, LPARAM Count) {
    ++*reinterpret_cast<int*>(Count);
    return TRUE;
}

// Windows that a thread owns; a message box would be one of them.
int ThreadWindows(DWORD ThreadId) {
    int count = 0;
    EnumThreadWindows(ThreadId, CountWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

struct SilentLoad {
    const wchar_t* Path;
    bool Loaded = false, Unloaded = false;
    int Windows = -1;
};

DWORD WINAPI LoadAndUnload(LPVOID Parameter) {
    auto* load = static_cast<SilentLoad*>(Parameter);
    HMODULE module = LoadLibraryW(load->Path);
    load->Loaded = module != nullptr;
    load->Windows = ThreadWindows(GetCurrentThreadId());
    if (module) load->Unloaded = FreeLibrary(module) != FALSE;
    return 0;
}

TEST(Startup, PluginWithoutTableLoadsAndUnloadsSilently) {
    // On its own thread, so that a message box waiting for a user shows as a
    // load that does not come back.
    const std::wstring path = NoTablePluginPath();
    for (const std::wstring& file : {path, PluginPath()}) {
        SilentLoad load{file.c_str()};
        HANDLE thread = CreateThread(nullptr, 0, LoadAndUnload, &load, 0, nullptr);
        ASSERT_NE(nullptr, thread);
        const DWORD waited = WaitForSingleObject(thread, 60000);
        if (waited != WAIT_OBJECT_0) TerminateThread(thread, 1);
        CloseHandle(thread);
        ASSERT_EQ(WAIT_OBJECT_0, waited) << Narrow(file) << ": the load did not return";
        EXPECT_TRUE(load.Loaded) << Narrow(file);
        EXPECT_TRUE(load.Unloaded) << Narrow(file);
        EXPECT_EQ(0, load.Windows) << Narrow(file);
        EXPECT_EQ(nullptr, GetModuleHandleW(file.c_str())) << Narrow(file);
    }
}

TEST(Startup, PluginWithoutTableAnswersOnlyFromTheRegistry) {
    PluginDll plugin(NoTablePluginPath());
    TempFolder folder;
    const std::wstring ext = UniqueExtension(L"notable");
    ClassesKey key(ext);
    key.SetText(L"Content Type", L"Text/X-NoTable");
    key.SetText(L"", L"NoTableFile");

    const std::wstring registered = folder.AddFile(L"a" + ext);
    const std::wstring plain = folder.AddFile(L"noextension");
    EXPECT_EQ(L"text/x-notable", Answer(plugin, registered, 0));
    EXPECT_EQ(L"notablefile", Answer(plugin, registered, 1));
    EXPECT_EQ(L"application/octet-stream [def]", Answer(plugin, plain, 0));
    EXPECT_EQ(L"<-3>", Answer(plugin, plain, 1));

    // Fields 2 and 3 stay empty for every file, the shipped table's
    // extensions included.
    for (const wchar_t* name : {L"a.txt", L"a.jpg", L"a.xof", L"a.evy", L"a.xyz", L"a."}) {
        const std::wstring file = folder.AddFile(name);
        for (int field : {2, 3}) {
            std::wstring value;
            EXPECT_EQ(-3, Ask(plugin, file, field, value)) << Narrow(name) << " field " << field;
        }
    }
    for (const std::wstring& file : {registered, plain})
        for (int field : {2, 3}) {
            std::wstring value;
            EXPECT_EQ(-3, Ask(plugin, file, field, value)) << Narrow(file) << " field " << field;
        }
}

TEST(Startup, RequestRightAfterTheLoadFindsTheWholeTable) {
    TempFolder folder;
    const std::wstring last = folder.AddFile(L"scene.xof");
    const std::wstring first = folder.AddFile(L"clip.3g2");
    for (int round = 0; round < 20; ++round) {
        PluginDll plugin(PluginPath());
        // The table's last row, asked for before anything else.
        EXPECT_EQ(L"x-world/x-vrml", Answer(plugin, last, 2)) << "round " << round;
        EXPECT_EQ(L"3GPP2 audio/video container", Answer(plugin, first, 3)) << "round " << round;
    }
}

// Loads and unloads a plug-in Cycles times; Ask decides whether each load
// answers a request before it goes.
void Cycle(const std::wstring& Path, int Cycles, bool Ask, const std::wstring& File,
           const std::wstring& Expected) {
    for (int i = 0; i < Cycles; ++i) {
        PluginDll plugin(Path);
        if (Ask) {
            const std::wstring answer = Answer(plugin, File, 2);
            if (answer != Expected) {
                ADD_FAILURE() << Narrow(Path) << " load " << i << " answered " << Narrow(answer);
                return;
            }
        }
    }
    EXPECT_EQ(nullptr, GetModuleHandleW(Path.c_str())) << Narrow(Path) << " stayed loaded";
}

TEST(Startup, LoadAndUnloadWithNoCallInBetween) {
    for (const std::wstring& path : {PluginPath(), NoTablePluginPath()}) {
        HMODULE module = LoadLibraryW(path.c_str());
        ASSERT_NE(nullptr, module) << Narrow(path);
        EXPECT_TRUE(FreeLibrary(module)) << Narrow(path);
        EXPECT_EQ(nullptr, GetModuleHandleW(path.c_str())) << Narrow(path);
    }
    // And the next load starts afresh.
    TempFolder folder;
    const std::wstring file = folder.AddFile(L"a.gz");
    PluginDll plugin(PluginPath());
    EXPECT_EQ(L"application/gzip", Answer(plugin, file, 2));
}

// The locks that the plug-in deletes, in the order of its calls.
std::vector<const void*> DeletedLocks;
void(WINAPI* RealDeleteCriticalSection)(LPCRITICAL_SECTION) = nullptr;

void WINAPI NoteDeleteCriticalSection(LPCRITICAL_SECTION Lock) {
    DeletedLocks.push_back(Lock);
    RealDeleteCriticalSection(Lock);
}

TEST(Startup, UnloadDeletesTheValueLockOnce) {
    TempFolder folder;
    const std::wstring file = folder.AddFile(L"a.jpeg");
    const std::wstring path = PluginPath();
    auto plugin = std::make_unique<PluginDll>(path);

    // The lock that value requests enter.
    const void* valueLock = nullptr;
    {
        PluginSpy spy(plugin->Module, SpyLocks);
        std::wstring value;
        ASSERT_EQ(11, Ask(*plugin, file, 2, value));
        const SpyLog log = spy.Log();
        ASSERT_EQ(1u, log.Locks.size());
        valueLock = log.Locks.begin()->first;
    }

    DeletedLocks.clear();
    ImportHook hook(plugin->Module, "kernel32.dll", "DeleteCriticalSection",
                    reinterpret_cast<const void*>(&NoteDeleteCriticalSection));
    RealDeleteCriticalSection = hook.OriginalAs<void(WINAPI*)(LPCRITICAL_SECTION)>();
    plugin.reset();
    hook.ForgetSlot();
    ASSERT_EQ(nullptr, GetModuleHandleW(path.c_str()));
    EXPECT_EQ(1, std::count(DeletedLocks.begin(), DeletedLocks.end(), valueLock))
        << DeletedLocks.size() << " locks deleted at unload";
}

DWORD HandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

// How many handles the process holds, as far as it can be told: the handle
// count where Windows keeps one; otherwise (Wine reports 0) the value of a
// new handle, which there takes the lowest free slot and so rises with every
// handle left open.
DWORD HandleGauge() {
    static const bool counts = [] {
        const DWORD before = HandleCount();
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const bool moved = HandleCount() == before + 1;
        CloseHandle(event);
        return moved;
    }();
    if (counts) return HandleCount();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(event);
    return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(event));
}

// Bytes in use in all heaps of the process.
size_t HeapBytesInUse() {
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    size_t bytes = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return bytes;
}

// Loads and unloads one plug-in 400 times, half of the loads answering a
// request, and compares what the process holds before and after.
void ExpectRepeatedLoadsLeakNothing(const std::wstring& Path, const std::wstring& Expected) {
    TempFolder folder;
    const std::wstring file = folder.AddFile(L"a.jpeg");
    // A few rounds first, so that whatever Windows sets up once per process
    // is there before the gauges are read.
    Cycle(Path, 5, true, file, Expected);
    const DWORD handles = HandleGauge();
    const size_t bytes = HeapBytesInUse();
    ASSERT_GT(bytes, 0u);

    const int loads = 400;
    Cycle(Path, loads / 2, true, file, Expected);
    Cycle(Path, loads / 2, false, file, Expected);
    EXPECT_LE(HandleGauge(), handles) << "handles left behind by " << loads << " loads";
    // A table that is never released would keep tens of kilobytes a load.
    const size_t after = HeapBytesInUse();
    EXPECT_LT(after, bytes + loads * 4096u)
        << "heap from " << bytes << " to " << after << " bytes";
}

TEST(Startup, RepeatedLoadsLeakNothing) {
    ExpectRepeatedLoadsLeakNothing(PluginPath(), L"image/jpeg");
}

TEST(Startup, RepeatedLoadsWithoutTableLeakNothing) {
    ExpectRepeatedLoadsLeakNothing(NoTablePluginPath(), L"<-3>");
}

struct ThreadRequest {
    PluginDll* Plugin;
    std::wstring File;
    std::wstring Value;
};

DWORD WINAPI AskOnThread(LPVOID Parameter) {
    auto* request = static_cast<ThreadRequest*>(Parameter);
    std::vector<wchar_t> buffer(256, L'\0');
    const int result = request->Plugin->GetValueW(request->File.c_str(), 3, 0, buffer.data(),
                                                  static_cast<int>(buffer.size() * 2), 0);
    request->Value = result == 11 ? std::wstring(buffer.data()) : L"<" + std::to_wstring(result) + L">";
    return 0;
}

DWORD WINAPI DoNothing(LPVOID) { return 0; }

DWORD WINAPI Linger(LPVOID) {
    Sleep(300);
    return 0;
}

TEST(Startup, ThreadsStartedAndEndedChangeNothing) {
    TempFolder folder;
    const std::wstring jpeg = folder.AddFile(L"a.jpeg");
    const std::wstring noext = folder.AddFile(L"noextension");

    // A thread that outlives the load and one that ends while it lasts.
    HANDLE early = CreateThread(nullptr, 0, Linger, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, early);
    {
        PluginDll plugin(PluginPath());
        const std::wstring before2 = Answer(plugin, jpeg, 2), before3 = Answer(plugin, jpeg, 3);
        const std::wstring before0 = Answer(plugin, noext, 0);
        EXPECT_EQ(L"image/jpeg", before2);
        EXPECT_EQ(L"JPEG images", before3);

        for (int round = 0; round < 10; ++round) {
            std::vector<HANDLE> threads;
            std::vector<ThreadRequest> requests(4, ThreadRequest{&plugin, jpeg, L""});
            for (ThreadRequest& request : requests)
                threads.push_back(CreateThread(nullptr, 0, AskOnThread, &request, 0, nullptr));
            for (int i = 0; i < 4; ++i)
                threads.push_back(CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr));
            for (HANDLE thread : threads) {
                ASSERT_NE(nullptr, thread);
                WaitForSingleObject(thread, INFINITE);
                CloseHandle(thread);
            }
            for (const ThreadRequest& request : requests)
                EXPECT_EQ(L"JPEG images", request.Value) << "round " << round;
            EXPECT_EQ(before2, Answer(plugin, jpeg, 2));
            EXPECT_EQ(before3, Answer(plugin, jpeg, 3));
            EXPECT_EQ(before0, Answer(plugin, noext, 0));
        }
        WaitForSingleObject(early, INFINITE);
        EXPECT_EQ(before3, Answer(plugin, jpeg, 3));
    }
    CloseHandle(early);
}

// The start-up procedures themselves. Each case runs in a child process of
// its own (a death test that must exit with 0), since start-up's marker is
// private to it and stays set for the rest of a process.

struct MappedModule {
    explicit MappedModule(const std::wstring& Path)
        : Module(LoadLibraryExW(Path.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~MappedModule() {
        if (Module) FreeLibrary(Module);
    }
    HMODULE Module;
};

// Fails the child with a message on stderr, which the parent shows.
#define CHILD_CHECK(Condition)                                     \
    do {                                                           \
        if (!(Condition)) {                                        \
            std::fprintf(stderr, "failed: %s\n", #Condition);      \
            std::fflush(stderr);                                   \
            std::_Exit(1);                                         \
        }                                                          \
    } while (0)

void FinalizeWithoutStartup() {
    // A lock that was never created: any use of it would change these bytes
    // or fault.
    std::memset(&ValueLock, 0xA5, sizeof ValueLock);
    CRITICAL_SECTION pattern;
    std::memset(&pattern, 0xA5, sizeof pattern);
    MimeList = {{L".a", L"a/type", L"a"}};

    FinalizeCorvane();
    CHILD_CHECK(std::memcmp(&ValueLock, &pattern, sizeof pattern) == 0);
    CHILD_CHECK(MimeList.size() == 1 && MimeList[0].Ext == L".a");
    std::_Exit(0);
}

TEST(StartupProcedures, FinalizeWithoutStartupReleasesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FinalizeWithoutStartup(), ::testing::ExitedWithCode(0), "");
}

void StartupRunsOnceAndShutdownOnce() {
    MappedModule plugin(PluginPath());
    CHILD_CHECK(plugin.Module != nullptr);
    PluginModule = plugin.Module;
    AnsiCodePage = 1252;

    InitializeCorvane();
    CHILD_CHECK(MimeList.size() == 266);
    CHILD_CHECK(MimeList.back().Ext == L".xof");
    // The lock exists: it can be held.
    CHILD_CHECK(TryEnterCriticalSection(&ValueLock));

    // A second start-up neither creates the lock again (which would forget
    // that it is held) nor loads the table again.
    MimeList = {{L".kept", L"kept/type", L"kept"}};
    InitializeCorvane();
    CHILD_CHECK(MimeList.size() == 1 && MimeList[0].Ext == L".kept");
    CHILD_CHECK(ValueLock.RecursionCount == 1);
    CHILD_CHECK(reinterpret_cast<DWORD_PTR>(ValueLock.OwningThread) ==
                static_cast<DWORD_PTR>(GetCurrentThreadId()));
    LeaveCriticalSection(&ValueLock);

    FinalizeCorvane();
    CHILD_CHECK(MimeList.empty());
    CHILD_CHECK(MimeList.capacity() == 0);

    // Shut-down does its work once.
    MimeList = {{L".after", L"after/type", L"after"}};
    FinalizeCorvane();
    CHILD_CHECK(MimeList.size() == 1);
    // And start-up does not come back after it in the same load.
    InitializeCorvane();
    CHILD_CHECK(MimeList.size() == 1 && MimeList[0].Ext == L".after");
    std::_Exit(0);
}

TEST(StartupProcedures, StartupAndShutdownEachDoTheirWorkOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartupRunsOnceAndShutdownOnce(), ::testing::ExitedWithCode(0), "");
}

void StartupWithoutTable(const wchar_t* Path) {
    MappedModule plugin(Path ? std::wstring(Path) : std::wstring());
    PluginModule = Path ? plugin.Module : GetModuleHandleW(nullptr);
    CHILD_CHECK(PluginModule != nullptr);
    MimeList = {{L".stale", L"stale/type", L"stale"}};
    InitializeCorvane();  // must not throw
    CHILD_CHECK(MimeList.empty());
    EnterCriticalSection(&ValueLock);
    LeaveCriticalSection(&ValueLock);
    FinalizeCorvane();
    std::_Exit(0);
}

TEST(StartupProcedures, MissingTableIsDroppedSilently) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::wstring noTable = NoTablePluginPath();
    EXPECT_EXIT(StartupWithoutTable(noTable.c_str()), ::testing::ExitedWithCode(0), "");
    // The test program's own module, which holds no resources of the kind.
    EXPECT_EXIT(StartupWithoutTable(nullptr), ::testing::ExitedWithCode(0), "");
}

// PluginEntry holds no marker, so these run in the test program itself, with
// its globals put back afterwards.
class PluginEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        SavedModule = PluginModule;
        SavedList.swap(MimeList);
        std::memcpy(&SavedLock, &ValueLock, sizeof ValueLock);
    }
    void TearDown() override {
        PluginModule = SavedModule;
        SavedList.swap(MimeList);
        std::memcpy(&ValueLock, &SavedLock, sizeof ValueLock);
    }
    HMODULE SavedModule = nullptr;
    std::vector<TMIME_Full_Info> SavedList;
    CRITICAL_SECTION SavedLock;
};

TEST_F(PluginEntryTest, OtherReasonsDoNothing) {
    std::memset(&ValueLock, 0x5A, sizeof ValueLock);
    CRITICAL_SECTION pattern;
    std::memset(&pattern, 0x5A, sizeof pattern);
    MimeList = {{L".a", L"a/type", L"a"}};
    for (int reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, -1, 4, 42}) {
        PluginEntry(reason);
        EXPECT_EQ(0, std::memcmp(&ValueLock, &pattern, sizeof pattern)) << "reason " << reason;
        ASSERT_EQ(1u, MimeList.size()) << "reason " << reason;
    }
}

TEST_F(PluginEntryTest, AttachDropsTheErrorOfAMissingTable) {
    PluginModule = GetModuleHandleW(nullptr);
    MimeList = {{L".a", L"a/type", L"a"}};
    EXPECT_NO_THROW(PluginEntry(DLL_PROCESS_ATTACH));
    EXPECT_TRUE(MimeList.empty());
    MimeList = {{L".a", L"a/type", L"a"}};
    EXPECT_NO_THROW(InitPlugin());
    EXPECT_TRUE(MimeList.empty());
}

TEST_F(PluginEntryTest, AttachLoadsTheTableOfPluginModule) {
    MappedModule plugin(PluginPath());
    ASSERT_NE(nullptr, plugin.Module);
    PluginModule = plugin.Module;
    PluginEntry(DLL_PROCESS_ATTACH);
    ASSERT_EQ(266u, MimeList.size());
    EXPECT_EQ(L".3g2", MimeList.front().Ext);
    EXPECT_EQ(L".xof", MimeList.back().Ext);
}

}  // namespace
