// Endurance: many threads at once, a million requests, a thousand loads,
// and a sweep of bad input, each answer checked byte for byte and the
// process's handles and private memory measured around the long runs.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "endurance_support.h"
#include "fieldtable.h"
#include "fixtures.h"
#include "guarded_buffer.h"
#include "host.h"

namespace {

// Slack for the heap's own ups and downs. It still shows small leaks: one byte lost per request
// makes about 1,000,000 bytes in the soak, well over 262,144, and in the load test about 263 bytes
// per load are enough.
constexpr size_t MemoryBound = 256 * 1024;
const std::wstring DefaultMime = L"application/octet-stream [def]";

// ---------------------------------------------------------------- stress

struct StressThread {
    // All the pointers lead to objects in the test's frame that the threads share, so that frame
    // must outlive every thread. Seed is what makes one thread's requests differ from another's.
    const PluginDll* Plugin;
    const EnduranceScene* Scene;
    int Seed;
    int Requests;
    LONG* Failures;
    CRITICAL_SECTION* MessageLock;
    std::string* FirstMessage;
};

// InterlockedIncrement gives back the new count, so exactly one thread sees 1 and stores its
// message. Later failures are counted but leave no text, which keeps the first cause readable.
void Report(const StressThread& Thread, const std::string& Why) {
    if (InterlockedIncrement(Thread.Failures) == 1) {
        EnterCriticalSection(Thread.MessageLock);
        *Thread.FirstMessage = Why;
        LeaveCriticalSection(Thread.MessageLock);
    }
}

DWORD WINAPI StressLoop(LPVOID Parameter) {
    const StressThread& thread = *static_cast<StressThread*>(Parameter);
    // The list mixes roomy buffers with the edges: 4 is the smallest size that gets a text, 5 and
    // 7 end in half a UTF-16 unit, and 3 and 0 are too small for an answer. Among the flags, 1 and
    // -1 have the delay bit set, while 2 and INT_MIN do not.
    static const int sizes[] = {512, 4, 5, 6, 7, 26, 100, 1024, 3, 0};
    static const int flags[] = {0, 0, 0, 2, 1, 0, -1, INT_MIN};
    const std::vector<EnduranceCase>& cases = thread.Scene->Cases;
    std::string why;
    for (int n = 0; n < thread.Requests; ++n) {
        // A fixed formula instead of random numbers, so a failing run can be repeated. The
        // divisors 3 and 5 keep size and flag from moving in step with the case. Seed 2 and n 5
        // give pick 297: size index 99 % 10 = 9, so size 0, and flag index 59 % 8 = 3, so flag 2.
        // The largest pick here is 15 * 131 + 1499 * 7 = 12458, so the int cannot overflow.
        const int pick = thread.Seed * 131 + n * 7;
        const EnduranceCase& c = cases[static_cast<size_t>(pick) % cases.size()];
        const int size = sizes[static_cast<size_t>(pick / 3) % 10];
        const int flag = flags[static_cast<size_t>(pick / 5) % 8];
        if (!CheckedRequest(*thread.Plugin, c, size, flag, n % 3 == 0, why)) Report(thread, why);
        // Mixes the field listing in with the value requests. As n goes up by 16, n % 5 goes up by
        // one, so all four fields and index 4, one past the last, take turns.
        if (n % 16 == 0) {
            char name[64], units[8] = {'x'};
            const int field = n % 5;
            const int result = thread.Plugin->GetSupportedField(field, name, units, sizeof name);
            // The name is compared only after an 11, because the array holds no set text before
            // that. units starts as 'x', so a zero there proves that the call wrote it.
            const bool right = field < 4 ? result == 11 && std::strcmp(name, FieldNames[field]) == 0
                                                 && units[0] == '\0'
                                         : result == 0;
            if (!right) Report(thread, "field listing " + std::to_string(field) + " wrong");
        }
    }
    return 0;
}

TEST(Endurance, SixteenThreadsGetEveryAnswerRight) {
    EnduranceScene scene;
    PluginDll plugin(PluginPath());
    LONG failures = 0;
    CRITICAL_SECTION messageLock;
    InitializeCriticalSection(&messageLock);
    std::string firstMessage;

    constexpr int Threads = 16;
    // Sized once and not grown later, since each thread keeps a pointer to its own element.
    std::vector<StressThread> work(Threads);
    std::vector<HANDLE> handles;
    for (int i = 0; i < Threads; ++i) {
        work[i] = {&plugin, &scene, i, 1500, &failures, &messageLock, &firstMessage};
        HANDLE handle = CreateThread(nullptr, 0, StressLoop, &work[i], 0, nullptr);
        ASSERT_NE(nullptr, handle);
        handles.push_back(handle);
    }
    // TRUE waits for all sixteen threads, so WAIT_OBJECT_0 means that each of them has ended. The
    // limit is in milliseconds.
    const DWORD waited =
        WaitForMultipleObjects(Threads, handles.data(), TRUE, 120 * 1000);
    EXPECT_EQ(WAIT_OBJECT_0, waited) << "a thread did not end within 120 s";
    if (waited != WAIT_OBJECT_0) {
        // The threads use this frame's data: leave them to the process's end.
        ADD_FAILURE() << "deadlock or hang";
        std::abort();
    }
    // From here on no thread is running, so the lock can be deleted, and the counter and the
    // message can be read without it.
    for (HANDLE handle : handles) CloseHandle(handle);
    DeleteCriticalSection(&messageLock);
    EXPECT_EQ(0, failures) << firstMessage;
}

// ------------------------------------------------------------------- soak

// Per thousand requests: delayed requests (half of them 8-bit, which still
// convert the name), table and registry look-ups, a key whose value is not
// text, and names that name nothing.
struct SoakStep {
    // The counts in the table below add up to 1000, of which the first two rows, 800 requests, are
    // delayed. A changed count needs another one to balance it, or Thousands no longer means what
    // it says.
    int Count;
    // Bound to the order of the scene's cases: moving a case there changes what the soak asks
    // without any error here.
    int CaseIndex;  // into the scene's cases
    int Flags;
    bool Ansi;
};

bool RunSoak(const PluginDll& Plugin, const EnduranceScene& Scene, int Thousands,
             std::string& Why) {
    const std::vector<EnduranceCase>& c = Scene.Cases;
    // Indexes into EnduranceScene::Cases.
    const SoakStep steps[] = {
        {400, 8, 1, false},  {400, 12, 1, true},  {40, 8, 0, false},  {40, 11, 0, true},
        {30, 13, 0, false},  {20, 19, 0, false},  {15, 0, 0, false},  {10, 1, 0, true},
        {5, 4, 0, false},    {5, 6, 0, false},    {15, 22, 0, false}, {10, 20, 0, true},
        {10, 24, 0, false},
    };
    // Runs the whole mix once per thousand, so all kinds of request keep alternating through the
    // run. It stops at the first wrong answer, and the caller prints Why.
    for (int t = 0; t < Thousands; ++t) {
        for (const SoakStep& step : steps) {
            for (int i = 0; i < step.Count; ++i)
                if (!CheckedRequest(Plugin, c[step.CaseIndex], 256, step.Flags, step.Ansi, Why))
                    return false;
        }
    }
    return true;
}

TEST(Endurance, AMillionRequestsLeakNoHandleAndNoMemory) {
    EnduranceScene scene;
    PluginDll plugin(PluginPath());
    std::string why;
    // The 20,000 warm-up requests come before the first measurement, so that what is set up once
    // and kept does not count as a leak.
    ASSERT_TRUE(RunSoak(plugin, scene, 20, why)) << why;  // warm-up
    const DWORD handles = ProcessHandleGauge();
    const size_t bytes = ProcessPrivateBytes();
    // Without a usable first reading the comparison at the end would say nothing.
    ASSERT_GT(bytes, 0u);

    const DWORD start = GetTickCount();
    ASSERT_TRUE(RunSoak(plugin, scene, 1000, why)) << why;
    // The unsigned subtraction gives the right time even if the tick counter wraps to zero during
    // the run.
    RecordProperty("soak_ms", static_cast<int>(GetTickCount() - start));

    // Handles must match exactly, because a single one left over is a leak. Memory gets the bound,
    // since a heap may keep freed pages.
    EXPECT_EQ(handles, ProcessHandleGauge());
    const size_t after = ProcessPrivateBytes();
    EXPECT_LT(after, bytes + MemoryBound) << "private bytes from " << bytes << " to " << after;
}

// ------------------------------------------------------------ load/unload

bool LoadCycles(const EnduranceScene& Scene, int Cycles, std::string& Why) {
    for (int i = 0; i < Cycles; ++i) {
        // Lives for one turn of the loop, so each turn has its own load and gives it up at the
        // end, also on the early return.
        PluginDll plugin(PluginPath());
        // Both requests must be right in every cycle. The second one switches between the UTF-16
        // and the 8-bit export with the parity of i, so both are used on freshly loaded copies.
        if (!CheckedRequest(plugin, Scene.Cases[9], 256, 0, false, Why) ||
            !CheckedRequest(plugin, Scene.Cases[0], 256, 0, i % 2 == 1, Why))
            return false;
    }
    return true;
}

TEST(Endurance, AThousandLoadsLeakNoHandleAndNoMemory) {
    EnduranceScene scene;
    std::string why;
    // Twenty cycles first, for the same reason as the soak's warm-up: the baseline should hold
    // what the process keeps after the first loads.
    ASSERT_TRUE(LoadCycles(scene, 20, why)) << why;
    const DWORD handles = ProcessHandleGauge();
    const size_t bytes = ProcessPrivateBytes();
    ASSERT_GT(bytes, 0u);

    ASSERT_TRUE(LoadCycles(scene, 1000, why)) << why;

    EXPECT_EQ(handles, ProcessHandleGauge()) << "handles left behind by 1000 loads";
    const size_t after = ProcessPrivateBytes();
    EXPECT_LT(after, bytes + MemoryBound) << "private bytes from " << bytes << " to " << after;
}

// ------------------------------------------------------- bad-input sweep

class BadInput : public ::testing::Test {
protected:
    // The test framework makes a new fixture for each test, so every test has its own scene and
    // plug-in. Members go in reverse order, the plug-in before the scene.
    EnduranceScene Scene;
    PluginDll Plugin{PluginPath()};

    // The request in a guarded buffer of Size bytes, through both exports.
    void ExpectAnswer(const std::wstring& Name, int Field, int Size, int Flags, int Result,
                      const std::wstring& Text) {
        bool ascii = true;
        // Any unit from 0x80 up makes the name non-ASCII, and such a name goes through the UTF-16
        // export alone.
        for (wchar_t unit : Name) ascii = ascii && unit < 0x80;
        for (bool ansi : {false, true}) {
            if (ansi && !ascii) continue;  // 8-bit names are tested elsewhere
            // A new buffer for each call, so bytes left by the first export cannot pass for an
            // answer of the second.
            GuardedBuffer buffer(Size);
            const int got =
                ansi ? Plugin.GetValue(AnsiName(Name).c_str(), Field, 0, buffer.Data(), Size,
                                       Flags)
                     : Plugin.GetValueW(Name.c_str(), Field, 0, buffer.Data(), Size, Flags);
            // The name is cut to 80 units to keep messages readable, as some tests pass names of
            // 32767 units.
            const std::string what = Narrow(Name.substr(0, 80)) + " field " +
                                     std::to_string(Field) + " size " + std::to_string(Size) +
                                     " flags " + std::to_string(Flags) +
                                     (ansi ? " (8-bit)" : "");
            // A failed ASSERT leaves only this helper, not the test that called it. Callers with
            // long loops have to ask HasFatalFailure themselves.
            ASSERT_EQ(Result, got) << what;
            std::string why;
            const std::vector<unsigned char> bytes = buffer.Bytes();
            // Gets the actual result along with the text, because callers also pass a text where a
            // delayed request answers 0 and must write nothing.
            EXPECT_TRUE(BytesAsWritten(bytes.data(), Size, buffer.Fill, got, Text, why))
                << what << ": " << why;
            EXPECT_TRUE(buffer.MarginIntact()) << what;
        }
    }
};

TEST_F(BadInput, EveryBufferSizeFromMinusEightTo600) {
    for (const EnduranceCase& c : Scene.Cases) {
        for (int size = -8; size <= 600; ++size) {
            // Sizes below 4, the negative ones included, give -3 whatever the case would answer.
            // From 4 on the result is the case's own, and a text too long for the buffer is cut
            // without changing the result.
            ExpectAnswer(c.Name, c.Field, size, 0, size < 4 ? -3 : c.Result, c.Text);
            // Ends the sweep at the first wrong result, which would otherwise repeat for up to 609
            // sizes per case.
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(BadInput, FieldIndexesOutsideTheTable) {
    // The file exists and has a table row, so the index alone is the cause of the -3. The extremes
    // would show an index that is used before its range is checked.
    for (int field : {4, 5, 99, -1, -2, INT_MIN, INT_MAX})
        for (int size : {4, 64, 600}) ExpectAnswer(Scene.JpgFile, field, size, 0, -3, L"");
}

TEST_F(BadInput, NullPointers) {
    for (int field = 0; field < 4; ++field) {
        for (int size : {4, 512}) {
            for (int flags : {0, 1}) {
                GuardedBuffer w(size), a(size);
                // The delay bit is looked at before the pointers: with it set even a null name
                // gives 0, without it -3. Neither result may touch the buffer.
                EXPECT_EQ(flags ? 0 : -3, Plugin.GetValueW(nullptr, field, 0, w.Data(), size, flags));
                EXPECT_EQ(flags ? 0 : -3, Plugin.GetValue(nullptr, field, 0, a.Data(), size, flags));
                EXPECT_TRUE(w.Untouched());
                EXPECT_TRUE(a.Untouched());
            }
        }
        // No buffer at all, whatever size the host claims.
        for (int size : {0, 4, 600, -1, INT_MAX}) {
            // Valid names here, so that the missing buffer is the cause of the -3. The claimed
            // size, up to INT_MAX, must not lead to a write through the null pointer.
            for (const std::wstring* name : {&Scene.KeyFile, &Scene.JpgFile, &Scene.NoExtFile}) {
                EXPECT_EQ(-3, Plugin.GetValueW(name->c_str(), field, 0, nullptr, size, 0));
                EXPECT_EQ(-3, Plugin.GetValue(AnsiName(*name).c_str(), field, 0, nullptr, size, 0));
                EXPECT_EQ(0, Plugin.GetValueW(name->c_str(), field, 0, nullptr, size, 1));
            }
            EXPECT_EQ(-3, Plugin.GetValueW(nullptr, field, 0, nullptr, size, 0));
            EXPECT_EQ(-3, Plugin.GetValue(nullptr, field, 0, nullptr, size, 0));
            EXPECT_EQ(0, Plugin.GetValue(nullptr, field, 0, nullptr, size, 1));
        }
    }
}

TEST_F(BadInput, EveryFlagValueWithOrWithoutTheDelayBit) {
    const int flags[] = {INT_MIN, INT_MIN + 1, -1, -2, 0, 1, 2, 3, 0x100, 0x7FFFFFFE, 0x7FFFFFFF};
    for (int flag : flags) {
        // Bit 0 alone decides, whatever the other bits and the sign are. -1 has all bits set and
        // is delayed; -2 has bit 0 clear and is answered, as are INT_MIN and 0x100.
        const bool delayed = (flag & 1) != 0;
        ExpectAnswer(Scene.JpgFile, 2, 64, flag, delayed ? 0 : 11, L"image/jpeg");
        // A missing file, and below it a field that does not exist, still give 0 when delayed: the
        // delay answer comes before these checks.
        ExpectAnswer(Scene.MissingFile, 2, 64, flag, delayed ? 0 : -3, L"");
        ExpectAnswer(Scene.JpgFile, 99, 64, flag, delayed ? 0 : -3, L"");
        ExpectAnswer(Scene.KeyFile, 1, 64, flag, delayed ? 0 : 11, Scene.KeyDefault);
    }
}

TEST_F(BadInput, LongNames) {
    // Names that name nothing, around and far beyond MAX_PATH, up to the
    // longest path Windows has.
    for (size_t length : {259u, 260u, 261u, 1024u, 32767u}) {
        // Three units of "C:\" and four of ".jpg" leave length - 7 for the filler: 260 gives 3 +
        // 253 + 4. The name without a dot has no extension and so fills length - 3.
        std::wstring name = L"C:\\" + std::wstring(length - 7, L'a') + L".jpg";
        ASSERT_EQ(length, name.size());
        ExpectAnswer(name, 2, 64, 0, -3, L"");
        std::wstring noDot = L"C:\\" + std::wstring(length - 3, L'b');
        ExpectAnswer(noDot, 0, 64, 0, -3, L"");
    }
    // An existing file by its long-path form, and below folders that make
    // the path longer than MAX_PATH.
    ExpectAnswer(L"\\\\?\\" + Scene.JpgFile, 2, 64, 0, 11, L"image/jpeg");
    std::wstring deep = L"\\\\?\\" + Scene.Folder.Path();
    for (int i = 0; i < 3; ++i) {
        deep += L"\\" + std::wstring(100, static_cast<wchar_t>(L'p' + i));
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    }
    const std::wstring deepFile = deep + L"\\deep.jpg";
    HANDLE file = CreateFileW(deepFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    // Closed at once, since the file only has to exist and an open handle would stand in the way
    // of deleting it.
    CloseHandle(file);
    ASSERT_GT(deepFile.size(), 300u);
    ExpectAnswer(deepFile, 3, 64, 0, 11, L"JPEG images");
    ExpectAnswer(deep + L"\\missing.jpg", 3, 64, 0, -3, L"");
    DeleteFileW(deepFile.c_str());
    // RemoveDirectoryW takes empty folders only, so the file goes first and then the folders from
    // the deepest up. Each resize cuts the path back to its parent, and after three turns it is
    // the scene's own folder again.
    for (int i = 0; i < 3; ++i) {
        RemoveDirectoryW(deep.c_str());
        deep.resize(deep.find_last_of(L'\\'));
    }
}

TEST_F(BadInput, UnpairedSurrogates) {
    const std::wstring folder = Scene.Folder.Path() + L"\\";
    // A high unit without its low one, a low one alone, one inside the extension, and a name of
    // nothing else. No such files exist, so both fields must give -3.
    for (const wchar_t* odd : {L"a\xD800.jpg", L"a\xDC00.jpg", L"a.jp\xD800", L"\xDBFF"}) {
        ExpectAnswer(folder + odd, 2, 64, 0, -3, L"");
        ExpectAnswer(folder + odd, 0, 64, 0, -3, L"");
    }
    // Where the file system takes such a name, the unit is kept in the
    // extension, which then matches no row and no key.
    const std::wstring odd = folder + L"odd.j\xD800";
    HANDLE file = CreateFileW(odd.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    // If the file system refuses the name, there is nothing to ask and this part is passed over.
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        // The file exists, so field 0 falls back to the default text, while the table look-up of
        // field 2 finds no row and gives -3.
        ExpectAnswer(odd, 0, 64, 0, 11, DefaultMime);
        ExpectAnswer(odd, 2, 64, 0, -3, L"");
        DeleteFileW(odd.c_str());
    }
}

TEST_F(BadInput, DeviceNamesAnswerByTheExtensionRuleOrNotAtAll) {
    // Whether a device counts as an existing file is the system's to say;
    // the answers must agree with each other and with the extension rule.
    struct Device {
        const wchar_t* Name;
        // Null where the name has no extension that the table knows.
        const wchar_t* Mime;  // field 2 where the name counts as a file
    };
    const Device devices[] = {
        {L"CON", nullptr},          {L"NUL", nullptr},     {L"COM1", nullptr},
        {L"C:\\x\\NUL.txt", L"text/plain"}, {L"\\\\.\\NUL", nullptr},
        {L"\\\\.\\C:", nullptr},    {L"\\\\?\\C:\\", nullptr}, {L"\\\\.\\", nullptr},
        {L"\\\\?\\", nullptr},      {L"\\\\?\\NUL", nullptr},
    };
    for (const Device& device : devices) {
        GuardedBuffer probe(64);
        // Field 0 serves as the probe because it falls back to a default text: 11 means that the
        // name counts as a file here, -3 that it does not. The other fields are then held to that
        // finding.
        const int field0 = Plugin.GetValueW(device.Name, 0, 0, probe.Data(), 64, 0);
        ASSERT_TRUE(field0 == 11 || field0 == -3) << Narrow(device.Name);
        if (field0 == -3) {
            for (int field = 0; field < 4; ++field)
                ExpectAnswer(device.Name, field, 64, 0, -3, L"");
        } else {
            // Field 0 is checked only for names without a known extension. For the .txt name it
            // would depend on what this machine's registry says about .txt.
            if (!device.Mime) ExpectAnswer(device.Name, 0, 64, 0, 11, DefaultMime);
            ExpectAnswer(device.Name, 2, 64, 0, device.Mime ? 11 : -3,
                         device.Mime ? device.Mime : L"");
        }
    }
}

// Registry values that are not plain text, or not what a text should be.
struct OddValue {
    const char* What;
    DWORD Type;
    // Stored exactly as given, with the size taken from the vector, so a value can lack its zero,
    // end in half a unit or be empty.
    std::vector<unsigned char> Data;
    int Field0;           // the answer for "Content Type" of this kind
    std::wstring Text0;
    int Field1;           // the answer for a default value of this kind
    std::wstring Text1;
};

// Writes each unit low byte first, as Windows keeps UTF-16 in the registry: L'T' becomes 54 00.
// Without Terminated the two zero bytes are left out, as some programs store their text.
std::vector<unsigned char> Utf16(const std::wstring& Text, bool Terminated) {
    std::vector<unsigned char> bytes;
    for (wchar_t unit : Text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    if (Terminated) bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

TEST_F(BadInput, RegistryValuesOfEveryOddKind) {
    std::wstring huge = L"Huge/";
    while (huge.size() < 512 * 1024 - 1) huge += L"ABCDEFGHIJ";
    // The loop adds ten units at a time and may run past the length, so the text is cut to it
    // here.
    huge.resize(512 * 1024 - 1);  // 1 MiB with the zero unit
    std::wstring hugeLower = huge;
    // Builds the expected answer by lowering A to Z alone: L'H', 0x48, becomes 0x68. Digits, signs
    // and other letters stay as they are.
    for (wchar_t& unit : hugeLower)
        if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit + 0x20);
    std::vector<unsigned char> odd = Utf16(L"Text/Plain", false);
    // Twenty bytes of text and this one make 21. The expected answer is still text/plain, so the
    // last byte has to be ignored.
    odd.push_back('x');  // a last byte that is no whole unit

    const unsigned char qword[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // Empty text splits the fields: field 0 then gives the default type, field 1 gives -3. Values
    // that are neither text nor empty give -3 in both. REG_EXPAND_SZ counts as text, but its
    // variables are not expanded, only lowered in case.
    const OddValue values[] = {
        {"REG_BINARY", REG_BINARY, {0x74, 0, 0x78, 0}, -3, L"", -3, L""},
        {"REG_MULTI_SZ", REG_MULTI_SZ, Utf16(std::wstring(L"a/b\0c/d\0", 8), true), -3, L"", -3,
         L""},
        {"REG_QWORD", REG_QWORD, std::vector<unsigned char>(qword, qword + 8), -3, L"", -3, L""},
        {"REG_DWORD", REG_DWORD, {7, 0, 0, 0}, -3, L"", -3, L""},
        {"REG_NONE", REG_NONE, {0x41, 0}, -3, L"", -3, L""},
        {"REG_NONE of size 0", REG_NONE, {}, 11, DefaultMime, -3, L""},
        {"REG_SZ of 1 MiB", REG_SZ, Utf16(huge, true), 11, hugeLower, 11, hugeLower},
        {"REG_SZ without a zero", REG_SZ, Utf16(L"Text/Plain", false), 11, L"text/plain", 11,
         L"text/plain"},
        {"REG_SZ of an odd size", REG_SZ, odd, 11, L"text/plain", 11, L"text/plain"},
        {"REG_SZ starting with a zero", REG_SZ, Utf16(std::wstring(L"\0a/b", 4), true), 11,
         DefaultMime, -3, L""},
        {"REG_EXPAND_SZ", REG_EXPAND_SZ, Utf16(L"%SystemRoot%\\X", true), 11,
         L"%systemroot%\\x", 11, L"%systemroot%\\x"},
    };
    auto sweep = [&] {
        for (const OddValue& value : values) {
            SCOPED_TRACE(value.What);
            // A new extension for each value, so nothing stored for the one before can answer for
            // it. The same data goes in as "Content Type" and as the default value, which serve
            // field 0 and field 1.
            ClassesKey key(UniqueExtension(L"odd"));
            key.Set(L"Content Type", value.Type, value.Data.data(),
                    static_cast<DWORD>(value.Data.size()));
            key.Set(L"", value.Type, value.Data.data(), static_cast<DWORD>(value.Data.size()));
            const std::wstring file = Scene.Folder.AddFile(L"odd" + key.Ext);
            // All four sizes are far too small for the 1 MiB text, so a long value must be cut and
            // still give 11.
            for (int size : {4, 6, 64, 600}) {
                ExpectAnswer(file, 0, size, 0, value.Field0, value.Text0);
                ExpectAnswer(file, 1, size, 0, value.Field1, value.Text1);
            }
            // The error paths too close the key and leave the lock, every time.
            for (int i = 0; i < 50; ++i) {
                // Even turns ask field 0 and odd turns field 1, 25 times each, so a handle lost on
                // either path adds up.
                const bool one = i % 2 == 1;
                ExpectAnswer(file, one ? 1 : 0, 64, 0, one ? value.Field1 : value.Field0,
                             one ? value.Text1 : value.Text0);
            }
            // And a later ordinary request is not held up.
            ExpectAnswer(Scene.JpgFile, 2, 64, 0, 11, L"image/jpeg");
            DeleteFileW(file.c_str());
        }
    };
    // The first pass also lets the run-time and the registry set up what
    // they keep for the rest of the process (per-thread error state, cached
    // keys); the second must leave no handle behind.
    sweep();
    const DWORD handles = ProcessHandleGauge();
    sweep();
    EXPECT_EQ(handles, ProcessHandleGauge());
}

}  // namespace
