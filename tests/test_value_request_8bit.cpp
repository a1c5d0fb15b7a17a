// The 8-bit value request: the same answers and the same buffer bytes as
// the UTF-16 request, for names in the ANSI code page (1252 under the test
// runner's locale), with the conversion watched through the import hook.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "guarded_buffer.h"
#include "host.h"
#include "import_hook.h"

namespace {

// The name in the ANSI code page; the test names only use characters that
// code page 1252 holds.
std::string Ansi(const std::wstring& Name) {
    // WideCharToMultiByte treats a source length of 0 as an error, so the empty name must be
    // answered before the call.
    if (Name.empty()) return std::string();
    // The call without a target only measures. Because the length is passed explicitly, the count
    // leaves out a terminating zero; std::string supplies its own behind the bytes.
    const int size = WideCharToMultiByte(CP_ACP, 0, Name.data(), static_cast<int>(Name.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    BOOL lossy = FALSE;
    WideCharToMultiByte(CP_ACP, 0, Name.data(), static_cast<int>(Name.size()), &out[0], size,
                        nullptr, &lossy);
    // A character without an equivalent is replaced by a default one, and the result would then
    // name another file. The failure is recorded but the string is still returned, so the test
    // runs on and ends as failed.
    if (lossy) ADD_FAILURE() << "not in the ANSI code page: " << Narrow(Name);
    return out;
}

// What one request leaves behind, copied out so that two requests can be compared after their
// buffers are gone. Bytes holds the whole buffer, so bytes that the request left alone take part
// in the comparison as well.
struct Outcome {
    int Result;
    std::vector<unsigned char> Bytes;
    bool MarginIntact;
};

// A new buffer for the request keeps text from an earlier one out of the result.
Outcome AskWide(PluginDll& Plugin, const wchar_t* Name, int Field, int Unit, int Size,
                int Flags) {
    GuardedBuffer buffer(Size);
    const int result = Plugin.GetValueW(Name, Field, Unit, buffer.Data(), Size, Flags);
    return {result, buffer.Bytes(), buffer.MarginIntact()};
}

Outcome AskAnsi(PluginDll& Plugin, const char* Name, int Field, int Unit, int Size, int Flags) {
    GuardedBuffer buffer(Size);
    const int result = Plugin.GetValue(Name, Field, Unit, buffer.Data(), Size, Flags);
    return {result, buffer.Bytes(), buffer.MarginIntact()};
}

class AnsiValueRequest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes googletest skip the test body, so the byte values written
    // into the tests are not tried under another code page.
    void SetUp() override { ASSERT_EQ(1252u, GetACP()) << "the tests expect code page 1252"; }

    PluginDll Plugin{PluginPath()};
    TempFolder Folder;
};

TEST_F(AnsiValueRequest, SameAnswersAndBytesAsTheUtf16Request) {
    ClassesKey key(UniqueExtension(L"ansi"));
    // The outer blanks and the mixed case are there to show a difference if the two requests
    // treated a registered text differently.
    key.SetText(L"Content Type", L" Text/X-Ansi-Value ");
    key.SetText(L"", L"Ansi File");
    const std::vector<std::wstring> names = {
        Folder.AddFile(L"Holiday.JPG"),
        Folder.AddFile(L"r\u00E9sum\u00E9.jpg"),
        Folder.AddFile(L"a" + key.Ext),
        Folder.AddFile(L"noext"),
        Folder.AddFolder(L"folder.jpg"),
        Folder.Path() + L"\\absent.jpg",
        L"",
    };
    int answered = 0;
    for (const std::wstring& name : names) {
        const std::string ansi = Ansi(name);
        // Fields -1 and 4 lie just outside the range 0 to 3 on either side.
        for (int field : {-1, 0, 1, 2, 3, 4}) {
            // "JPEG images" needs 11 * 2 bytes plus 2 for the terminating zero, 24 in all: 20 is
            // too small for it and 26 leaves two bytes over. The odd sizes 3, 5 and 7 end in the
            // middle of a UTF-16 unit.
            for (int size : {3, 4, 5, 6, 7, 20, 26, 64, 512}) {
                for (int flags : {0, 1, 2}) {
                    SCOPED_TRACE(Narrow(name) + ", field " + std::to_string(field) + ", size " +
                                 std::to_string(size) + ", flags " + std::to_string(flags));
                    const Outcome wide = AskWide(Plugin, name.c_str(), field, 0, size, flags);
                    const Outcome narrow = AskAnsi(Plugin, ansi.c_str(), field, 0, size, flags);
                    EXPECT_EQ(wide.Result, narrow.Result);
                    EXPECT_EQ(wide.Bytes, narrow.Bytes);
                    EXPECT_TRUE(narrow.MarginIntact);
                    if (narrow.Result == 11) ++answered;
                }
            }
        }
    }
    // The table reaches values, not only empty answers.
    EXPECT_GT(answered, 100);
}

TEST_F(AnsiValueRequest, ByteE4IsADiaeresisInCodePage1252) {
    const std::wstring wide = Folder.AddFile(L"k\u00E4se.jpg");
    // The hex escape ends at "s", which is no hex digit; a letter from a to f in that place would
    // be read as part of the number.
    const std::string ansi = Narrow(Folder.Path()) + "\\k\xE4se.jpg";
    // Ties the byte written by hand to the system's own conversion, so the requests below really
    // test E4 and not merely what Ansi returns.
    ASSERT_EQ(ansi, Ansi(wide));
    GuardedBuffer buffer(64);
    EXPECT_EQ(11, Plugin.GetValue(ansi.c_str(), 3, 0, buffer.Data(), 64, 0));
    EXPECT_EQ(L"JPEG images", buffer.Text());
    const Outcome fromWide = AskWide(Plugin, wide.c_str(), 3, 0, 64, 0);
    EXPECT_EQ(fromWide.Bytes, buffer.Bytes());
    // The same name with a plain "a" names no file.
    const std::string plain = Narrow(Folder.Path()) + "\\kase.jpg";
    EXPECT_EQ(-3, AskAnsi(Plugin, plain.c_str(), 3, 0, 64, 0).Result);
}

TEST_F(AnsiValueRequest, JpgWithBufferSize26) {
    const std::string name = Ansi(Folder.AddFile(L"Holiday.JPG"));
    GuardedBuffer buffer(26);
    EXPECT_EQ(11, Plugin.GetValue(name.c_str(), 3, 0, buffer.Data(), 26, 0));
    const std::vector<unsigned char> bytes = buffer.Bytes();
    const std::wstring expected = L"JPEG images";
    // The expected text is plain ASCII, so in little-endian UTF-16 the low byte is the character
    // and the high byte is zero. Character 10, the last, lies in bytes 20 and 21.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(expected[i]), bytes[2 * i]);
        EXPECT_EQ(0, bytes[2 * i + 1]);
    }
    EXPECT_EQ(0, bytes[22]);
    EXPECT_EQ(0, bytes[23]);
    // Bytes 24 and 25 belong to the buffer but lie past the terminator, and they must keep the
    // fill: the request does not pad the rest.
    EXPECT_EQ(buffer.Fill, bytes[24]);
    EXPECT_EQ(buffer.Fill, bytes[25]);
    EXPECT_TRUE(buffer.MarginIntact());
}

TEST_F(AnsiValueRequest, NullOrEmptyNameIsNoFile) {
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        for (int flags : {0, 1, 2, -1}) {
            GuardedBuffer buffer(64);
            // Only bit 0 of the flags decides here: 2 has it clear and gives -3, while -1 has all
            // bits set and gives 0 like 1.
            EXPECT_EQ(flags & 1 ? 0 : -3, Plugin.GetValue(name, 0, 0, buffer.Data(), 64, flags))
                << (name ? "empty" : "null") << ", flags " << flags;
            EXPECT_TRUE(buffer.Untouched());
        }
    }
}

TEST_F(AnsiValueRequest, NameLongerThan260BytesIsConvertedWhole) {
    // A \\?\ name lets the folders run past MAX_PATH.
    std::wstring path = L"\\\\?\\" + Folder.Path();
    std::vector<std::wstring> made;
    // Five folders, a to e, each add a backslash and 60 letters, 305 characters together. A single
    // part stays well below the limit for one file name, and only the whole path grows long.
    for (wchar_t letter = L'a'; letter < L'f'; ++letter) {
        path += L"\\" + std::wstring(60, letter);
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        made.push_back(path);
    }
    const std::wstring file = path + L"\\Deep.JPG";
    HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, created);
    // The file was opened without sharing, so the handle has to be closed before anything else can
    // open or delete it.
    CloseHandle(created);

    const std::string ansi = Ansi(file);
    ASSERT_GT(ansi.size(), 300u);
    GuardedBuffer buffer(64);
    EXPECT_EQ(11, Plugin.GetValue(ansi.c_str(), 3, 0, buffer.Data(), 64, 0));
    EXPECT_EQ(L"JPEG images", buffer.Text());
    // Cut at 260 bytes, the name would name a folder or nothing.
    EXPECT_EQ(-3, Plugin.GetValue(ansi.substr(0, 260).c_str(), 3, 0, buffer.Data(), 64, 0));

    DeleteFileW(file.c_str());
    // RemoveDirectoryW takes only empty folders, so the file goes first and then the folders from
    // the deepest outwards.
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        RemoveDirectoryW(folder->c_str());
}

TEST_F(AnsiValueRequest, UnitIndexHasNoEffect) {
    const std::string name = Ansi(Folder.AddFile(L"photo.jpg"));
    const Outcome base = AskAnsi(Plugin, name.c_str(), 2, 0, 64, 0);
    EXPECT_EQ(11, base.Result);
    for (int unit : {1, -1, 7, INT_MIN, INT_MAX}) {
        const Outcome other = AskAnsi(Plugin, name.c_str(), 2, unit, 64, 0);
        EXPECT_EQ(base.Result, other.Result) << "unit " << unit;
        EXPECT_EQ(base.Bytes, other.Bytes) << "unit " << unit;
    }
}

// The conversion as the DLL makes it, with the lock state at that moment.
struct Conversion {
    UINT CodePage;
    DWORD Flags;
    int SourceLength;
    // Counted in UTF-16 units, not in bytes.
    int Room;
    int LocksHeld;
};
// The hooked import is called as a plain function with no context argument, so the spy and the
// tests share their state through these globals. SetUp resets them for each test.
std::vector<Conversion> Conversions;
PluginSpy* LockSpy = nullptr;
bool FailConversion = false;
decltype(&MultiByteToWideChar) RealConvert = nullptr;

// Stands in for the DLL's import. It records the call before deciding whether to fail, so failed
// conversions are counted too.
int WINAPI SpyConvert(UINT CodePage, DWORD Flags, LPCCH Source, int SourceLength, LPWSTR Target,
                      int Room) {
    const SpyLog log = LockSpy->Log();
    int held = 0;
    // Entries minus leaves, summed over the recorded locks: a lock entered twice and left once
    // counts as 1.
    for (const auto& lock : log.Locks) held += lock.second.Enters - lock.second.Leaves;
    Conversions.push_back({CodePage, Flags, SourceLength, Room, held});
    if (FailConversion) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return RealConvert(CodePage, Flags, Source, SourceLength, Target, Room);
}

// The inherited Plugin is constructed before Spy and Hook, which need its module, and they are
// destroyed before it. The hook is in place before SetUp fills LockSpy and RealConvert, so no
// request may be made until SetUp has run.
class AnsiConversion : public AnsiValueRequest {
protected:
    void SetUp() override {
        AnsiValueRequest::SetUp();
        Conversions.clear();
        FailConversion = false;
        LockSpy = &Spy;
        RealConvert = Hook.OriginalAs<decltype(&MultiByteToWideChar)>();
    }
    void TearDown() override { LockSpy = nullptr; }

    PluginSpy Spy{Plugin.Module, SpyLocks};
    ImportHook Hook{Plugin.Module, "kernel32.dll", "MultiByteToWideChar",
                    reinterpret_cast<const void*>(&SpyConvert)};
};

TEST_F(AnsiConversion, EveryNameIsConvertedOnceOutsideTheLock) {
    const std::string name = Ansi(Folder.AddFile(L"photo.jpg"));
    GuardedBuffer buffer(64);
    // A delayed request and an index outside 0 to 3 convert the name too.
    EXPECT_EQ(0, Plugin.GetValue(name.c_str(), 3, 0, buffer.Data(), 64, 1));
    EXPECT_EQ(-3, Plugin.GetValue(name.c_str(), 9, 0, buffer.Data(), 64, 0));
    // Must stand before the third request, which writes to the same buffer.
    EXPECT_TRUE(buffer.Untouched());
    EXPECT_EQ(11, Plugin.GetValue(name.c_str(), 3, 0, buffer.Data(), 64, 0));
    // Three requests and three records: a separate call to measure the length would make it more.
    ASSERT_EQ(3u, Conversions.size());
    for (const Conversion& c : Conversions) {
        // The DLL has to pass the number itself; CP_ACP would be recorded as 0.
        EXPECT_EQ(1252u, c.CodePage);
        EXPECT_EQ(0u, c.Flags);
        EXPECT_EQ(static_cast<int>(name.size()), c.SourceLength);  // no terminating zero
        // In code page 1252 one byte becomes one UTF-16 unit, so room for as many units as bytes
        // is enough.
        EXPECT_GE(c.Room, c.SourceLength);
        EXPECT_EQ(0, c.LocksHeld);
    }
    // The empty and the null name are not converted.
    Conversions.clear();
    EXPECT_EQ(-3, Plugin.GetValue("", 0, 0, buffer.Data(), 64, 0));
    EXPECT_EQ(-3, Plugin.GetValue(nullptr, 0, 0, buffer.Data(), 64, 0));
    EXPECT_TRUE(Conversions.empty());
}

TEST_F(AnsiConversion, FailedConversionIsTheEmptyName) {
    const std::string name = Ansi(Folder.AddFile(L"photo.jpg"));
    FailConversion = true;
    for (int flags : {0, 1}) {
        GuardedBuffer buffer(64);
        EXPECT_EQ(flags ? 0 : -3, Plugin.GetValue(name.c_str(), 3, 0, buffer.Data(), 64, flags));
        EXPECT_TRUE(buffer.Untouched());
    }
    EXPECT_EQ(2u, Conversions.size());
    EXPECT_TRUE(LocksBalanced(Spy.Log()));
}

// The first allocation fails, later ones succeed.
bool Failed = false;
// The flag is raised before the null return, so the next call already gets memory.
void* __cdecl NoMemoryOnce(size_t Size) {
    if (Failed) return malloc(Size);
    Failed = true;
    return nullptr;
}

TEST_F(AnsiValueRequest, NoMemoryForTheNameAnswersFieldEmpty) {
    const std::string name = Ansi(Folder.AddFile(L"photo-with-a-long-name.jpg"));
    PluginSpy spy(Plugin.Module, SpyLocks);
    // The lock that an ordinary request takes: the value lock.
    GuardedBuffer first(64);
    ASSERT_EQ(11, Plugin.GetValue(name.c_str(), 3, 0, first.Data(), 64, 0));
    const SpyLog ordinary = spy.Log();
    ASSERT_EQ(1u, ordinary.Locks.size());
    // The lock's address is learned by watching: the ordinary request uses exactly one lock, so
    // the first key in the log is the value lock.
    const void* valueLock = ordinary.Locks.begin()->first;
    // Without this the entry of the ordinary request would still be in the log when the count is
    // checked below.
    spy.ClearLog();
    {
        ImportHook noMemory(Plugin.Module, "msvcrt.dll", "malloc",
                            reinterpret_cast<const void*>(&NoMemoryOnce));
        GuardedBuffer buffer(64);
        EXPECT_EQ(-3, Plugin.GetValue(name.c_str(), 3, 0, buffer.Data(), 64, 0));
        EXPECT_TRUE(buffer.Untouched());
    }
    // Shows that the failing allocation was really reached; -3 alone could have another cause.
    EXPECT_TRUE(Failed);
    // The name's memory is wanted before the value lock: it was never
    // entered (the run-time may take locks of its own to throw).
    const SpyLog log = spy.Log();
    EXPECT_EQ(0u, log.Locks.count(valueLock));
    EXPECT_TRUE(LocksBalanced(log));
    GuardedBuffer buffer(64);
    // The same request answers again, so the failure left nothing behind that blocks later ones.
    EXPECT_EQ(11, Plugin.GetValue(name.c_str(), 3, 0, buffer.Data(), 64, 0));
}

}  // namespace
