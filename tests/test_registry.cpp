// The two registry look-ups by extension: called directly for their texts
// and errors, watched through the spy for the calls they make, and reached
// through the DLL's export for what an error turns into.
#include <gtest/gtest.h>

#include <cwctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "guarded_buffer.h"
#include "host.h"
#include "import_hook.h"
#include "registry.h"

namespace {

// The capital and the trailing blank would be lost if a look-up trimmed or lower-cased its
// fallback, so an exact match proves that it came back unchanged.
const std::wstring Fallback = L"fallback/Marker ";

// The raw UTF-16 bytes with no terminator added: L"Abc" gives 6 bytes. Zero units inside the text
// are kept, because the length comes from the string's size.
std::vector<BYTE> Bytes(const std::wstring& Units) {
    const BYTE* first = reinterpret_cast<const BYTE*>(Units.data());
    return std::vector<BYTE>(first, first + Units.size() * sizeof(wchar_t));
}

// The usual registry form, with the terminating zero counted in the size: L"Abc" gives 8 bytes.
std::vector<BYTE> Text(const std::wstring& Units) { return Bytes(Units + L'\0'); }

// One stored value and the text that both look-ups must make of it.
struct ValueCase {
    const char* Label;
    DWORD Type;
    std::vector<BYTE> Data;
    std::wstring Expected;  // empty: the fallback, or the empty default text
};

const std::vector<ValueCase>& ValueCases() {
    static const std::vector<ValueCase> cases = {
        {"capitals and blanks", REG_SZ, Text(L" TeXt/PLAIN\t"), L"text/plain"},
        {"no terminating zero", REG_SZ, Bytes(L"Abc"), L"abc"},
        {"zero unit first", REG_SZ, Bytes(std::wstring(L"\0abc", 4)), L""},
        {"blanks only", REG_SZ, Text(L" \t\r\n \x01"), L""},
        {"text after a zero unit", REG_SZ, Bytes(std::wstring(L"IMAGE/png\0Junk", 14)),
         L"image/png"},
        {"size 0, text", REG_SZ, {}, L""},
        {"size 0, number", REG_DWORD, {}, L""},
        {"size 0, raw bytes", REG_BINARY, {}, L""},
        {"one byte", REG_SZ, {'A'}, L""},
        {"five bytes", REG_SZ, {'A', 0, 'b', 0, 'C'}, L"ab"},
        {"capitals beyond ASCII and no-break spaces kept", REG_SZ,
         Text(L"\u00A0\u00C4Bc\u00A0"), L"\u00A0\u00C4bc\u00A0"},
        {"trimmed at 32, not at 33", REG_SZ, Text(L"\x1f !A\tB! \x01"), L"!a\tb!"},
        {"expandable text stays unexpanded", REG_EXPAND_SZ, Text(L"%SystemRoot%\\X.Y"),
         L"%systemroot%\\x.y"},
    };
    return cases;
}

TEST(RegistryLookup, TextValuesAreLowerCasedAndTrimmed) {
    for (const ValueCase& c : ValueCases()) {
        SCOPED_TRACE(c.Label);
        ClassesKey key(UniqueExtension(L"val"));
        // The same bytes go into the named value and into the default value, so that one case
        // serves both look-ups.
        key.Set(L"Content Type", c.Type, c.Data.data(), static_cast<DWORD>(c.Data.size()));
        key.Set(L"", c.Type, c.Data.data(), static_cast<DWORD>(c.Data.size()));
        const std::wstring mime = GetMimeTypeFromRegistry(key.Ext, Fallback);
        // Text that is empty after trimming counts as no MIME type and gives the fallback, while
        // the default look-up returns the empty text itself.
        EXPECT_EQ(Narrow(c.Expected.empty() ? Fallback : c.Expected), Narrow(mime));
        EXPECT_EQ(Narrow(c.Expected), Narrow(GetDefaultFromRegistry(key.Ext)));
    }
}

TEST(RegistryLookup, EachValueIsReadOnItsOwn) {
    ClassesKey key(UniqueExtension(L"own"));
    key.SetText(L"", L"Some File");
    // A default value alone must not stand in for a missing Content Type.
    EXPECT_EQ(Fallback, GetMimeTypeFromRegistry(key.Ext, Fallback));
    EXPECT_EQ(L"some file", GetDefaultFromRegistry(key.Ext));

    key.SetText(L"Content Type", L"Text/X-Own");
    // The empty name addresses the key's default value. With it gone, the key still exists and
    // still has its Content Type, yet the default look-up must return empty text.
    RegDeleteValueW(key.Key, L"");
    EXPECT_EQ(L"text/x-own", GetMimeTypeFromRegistry(key.Ext, Fallback));
    EXPECT_EQ(L"", GetDefaultFromRegistry(key.Ext));

    // Nothing is cached: a change shows in the next look-up.
    key.SetText(L"Content Type", L"text/changed");
    EXPECT_EQ(L"text/changed", GetMimeTypeFromRegistry(key.Ext, Fallback));
}

TEST(RegistryLookup, MissingKeyAndMissingExtensionGiveTheFallback) {
    const std::wstring missing = UniqueExtension(L"missing");
    EXPECT_EQ(Fallback, GetMimeTypeFromRegistry(missing, Fallback));
    EXPECT_EQ(L"", GetDefaultFromRegistry(missing));
    // The fallback comes back as given, capitals and blanks included.
    const std::wstring odd = L"  Odd/FALLBACK\t";
    EXPECT_EQ(odd, GetMimeTypeFromRegistry(missing, odd));
    // An empty extension takes the same way out as a missing key.
    EXPECT_EQ(odd, GetMimeTypeFromRegistry(L"", odd));
}

// Data of a type other than REG_SZ or REG_EXPAND_SZ throws instead of giving the fallback, unlike
// the same types with size 0 in the text cases.
TEST(RegistryLookup, ValuesOfOtherTypesEndWithAnError) {
    const DWORD number = 7;
    const BYTE raw = 1;
    // Five units, a 0 b 0 0, make 10 bytes. They begin with readable text, so only the stored type
    // can cause the refusal.
    const std::vector<BYTE> list = Bytes(std::wstring(L"a\0b\0\0", 5));
    struct {
        DWORD Type;
        const void* Data;
        DWORD Size;
    } const cases[] = {
        {REG_DWORD, &number, sizeof number},
        {REG_BINARY, &raw, 1},
        {REG_NONE, &raw, 1},
        {REG_MULTI_SZ, list.data(), static_cast<DWORD>(list.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.Type));
        ClassesKey key(UniqueExtension(L"type"));
        key.Set(L"Content Type", c.Type, c.Data, c.Size);
        key.Set(L"", c.Type, c.Data, c.Size);
        try {
            GetMimeTypeFromRegistry(key.Ext, Fallback);
            // Reached only if nothing was thrown. It records the failure without leaving the test,
            // so the default value is still checked.
            ADD_FAILURE() << "no error for Content Type";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ("Invalid data type for 'Content Type'", error.what());
        }
        try {
            GetDefaultFromRegistry(key.Ext);
            ADD_FAILURE() << "no error for the default value";
        } catch (const std::runtime_error& error) {
            // The message quotes the value's name, and the default value's name is empty.
            EXPECT_STREQ("Invalid data type for ''", error.what());
        }
    }
}

// The look-ups linked into the test program, watched on its own imports.
class RegistryCalls : public ::testing::Test {
protected:
    // The look-ups called here are part of the test program, so its imports are the ones watched.
    // As a member, the spy is in place before the test body starts.
    PluginSpy Spy{TestProgram(), SpyRegistry};
};

TEST_F(RegistryCalls, MissingKeyCostsThreeOpensWithTheMasksInOrder) {
    const std::wstring missing = UniqueExtension(L"absent");
    EXPECT_EQ(Fallback, GetMimeTypeFromRegistry(missing, Fallback));
    SpyLog log = Spy.Log();
    ASSERT_EQ(3u, log.KeyOpens.size());
    // Each mask is a subset of the one before it: KEY_READ is 0x20019, then 0x20009, then
    // KEY_QUERY_VALUE, which is 1. A missing key goes through all three, because the look-up does
    // not stop at the first error.
    const REGSAM masks[] = {KEY_READ, 0x20009, KEY_QUERY_VALUE};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(HKEY_CLASSES_ROOT, log.KeyOpens[i].Root);
        EXPECT_EQ(missing, log.KeyOpens[i].Name);
        EXPECT_EQ(0u, log.KeyOpens[i].Options);
        EXPECT_EQ(masks[i], log.KeyOpens[i].Mask) << "attempt " << i;
    }
    EXPECT_TRUE(log.ValueQueries.empty());
    // No open succeeded, so there is no handle to close.
    EXPECT_TRUE(log.KeyCloses.empty());

    // Without this the three opens of the first look-up would be counted again.
    Spy.ClearLog();
    EXPECT_EQ(L"", GetDefaultFromRegistry(missing));
    log = Spy.Log();
    EXPECT_EQ(3u, log.KeyOpens.size());
    EXPECT_TRUE(log.KeyCloses.empty());
}

TEST_F(RegistryCalls, EmptyOrUndottedExtensionCallsNoRegistryFunction) {
    // The last text does contain a dot, but not as its first character, and that is what counts.
    for (const wchar_t* ext : {L"", L"txt", L"cvx.y"}) {
        EXPECT_EQ(Fallback, GetMimeTypeFromRegistry(ext, Fallback));
        EXPECT_EQ(L"", GetDefaultFromRegistry(ext));
    }
    // Order covers every recorded call, so this also rules out a key opened and closed without
    // being read.
    EXPECT_TRUE(Spy.Log().Order.empty());
}

TEST_F(RegistryCalls, CapitalsOpenTheLowerCaseKeyFromTheRootAndCloseItOnce) {
    ClassesKey key(UniqueExtension(L"caps"));
    key.SetText(L"Content Type", L"text/x-caps");
    key.SetText(L"", L"Caps File");
    std::wstring upper = key.Ext;
    for (wchar_t& unit : upper) unit = static_cast<wchar_t>(towupper(unit));
    // Starts the log afresh after the set-up, so that the counts below belong to the two look-ups
    // alone.
    Spy.ClearLog();
    EXPECT_EQ(L"text/x-caps", GetMimeTypeFromRegistry(upper, Fallback));
    EXPECT_EQ(L"caps file", GetDefaultFromRegistry(upper));
    const SpyLog log = Spy.Log();
    ASSERT_EQ(2u, log.KeyOpens.size());  // the first mask opens it each time
    for (const KeyOpen& open : log.KeyOpens) {
        EXPECT_EQ(HKEY_CLASSES_ROOT, open.Root);
        // The look-up was given capitals but must ask for the lower-case name; the log shows the
        // name as it was passed.
        EXPECT_EQ(key.Ext, open.Name);
        EXPECT_EQ(static_cast<REGSAM>(KEY_READ), open.Mask);
    }
    // Each look-up: a size query and a data read of its one value.
    ASSERT_EQ(4u, log.ValueQueries.size());
    // Entries 0 and 1 are the first look-up's size query and data read, 2 and 3 the second's.
    EXPECT_EQ(L"Content Type", log.ValueQueries[0].Name);
    EXPECT_FALSE(log.ValueQueries[0].WithData);
    EXPECT_TRUE(log.ValueQueries[1].WithData);
    EXPECT_EQ(L"", log.ValueQueries[2].Name);
    EXPECT_EQ(2u, log.KeyCloses.size());
    EXPECT_TRUE(KeysClosedOnce(log));
    // The root is a predefined handle that the look-ups did not open, so it must not be among
    // those closed.
    for (HKEY closed : log.KeyCloses) EXPECT_NE(HKEY_CLASSES_ROOT, closed);
}

TEST_F(RegistryCalls, DotAloneIsLookedUpAsAKeyNamedDot) {
    // The real "." key is shared by every test run, so the open is steered
    // to a key of this run's own.
    ClassesKey key(UniqueExtension(L"dot"));
    key.SetText(L"Content Type", L"Text/Dot");
    // Names other than "." are refused, so a look-up that asked for a different key would end with
    // the fallback. The rule holds key by reference and may run only while key lives.
    SpyRules.OpenKey = [&](HKEY Root, LPCWSTR Name, DWORD Options, REGSAM Mask, PHKEY Key) {
        if (std::wstring(Name) != L".") return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        return SpyReal.RegOpenKeyExW(Root, key.Ext.c_str(), Options, Mask, Key);
    };
    EXPECT_EQ(L"text/dot", GetMimeTypeFromRegistry(L".", Fallback));
    const SpyLog log = Spy.Log();
    // The steered open succeeds at the first mask, so no second attempt follows. The log keeps the
    // name that was asked for, not the one it was steered to.
    ASSERT_EQ(1u, log.KeyOpens.size());
    EXPECT_EQ(L".", log.KeyOpens[0].Name);
    EXPECT_TRUE(KeysClosedOnce(log));
}

TEST_F(RegistryCalls, KeyGrantingOnlyQueryValueOpensAtTheThirdMask) {
    ClassesKey key(UniqueExtension(L"narrow"));
    key.SetText(L"Content Type", L"Text/Narrow");
    key.SetText(L"", L"Narrow");
    // Wine does not enforce registry access rights, so the refusal of the
    // wider masks is played by the spy.
    SpyRules.OpenKey = [](HKEY Root, LPCWSTR Name, DWORD Options, REGSAM Mask, PHKEY Key) {
        // The test is for equality, so KEY_READ is refused although it includes the query right.
        if (Mask != KEY_QUERY_VALUE) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        return SpyReal.RegOpenKeyExW(Root, Name, Options, Mask, Key);
    };
    EXPECT_EQ(L"text/narrow", GetMimeTypeFromRegistry(key.Ext, Fallback));
    EXPECT_EQ(L"narrow", GetDefaultFromRegistry(key.Ext));
    const SpyLog log = Spy.Log();
    // Two look-ups with three attempts each: entries 2 and 5 are the ones that succeed. The second
    // look-up starts again with the widest mask, as the one that worked is not remembered.
    ASSERT_EQ(6u, log.KeyOpens.size());
    EXPECT_EQ(static_cast<REGSAM>(KEY_QUERY_VALUE), log.KeyOpens[2].Mask);
    EXPECT_EQ(static_cast<REGSAM>(KEY_QUERY_VALUE), log.KeyOpens[5].Mask);
    EXPECT_TRUE(KeysClosedOnce(log));
    // Refused opens yield no handle, so six opens lead to only two closes.
    EXPECT_EQ(2u, log.KeyCloses.size());
}

// A value whose size cannot be read is treated like an absent one, whatever the error code; only a
// failure after that point throws.
TEST_F(RegistryCalls, FailingSizeQueryIsNoError) {
    ClassesKey key(UniqueExtension(L"sizeq"));
    key.SetText(L"Content Type", L"text/x-never");
    key.SetText(L"", L"never");
    SpyRules.QueryValue = [](HKEY, LPCWSTR, LPDWORD, LPBYTE, LPDWORD) {
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    };
    EXPECT_EQ(Fallback, GetMimeTypeFromRegistry(key.Ext, Fallback));
    EXPECT_EQ(L"", GetDefaultFromRegistry(key.Ext));
    const SpyLog log = Spy.Log();
    // One query for each look-up.
    EXPECT_EQ(2u, log.ValueQueries.size());  // no data read after a failed size query
    EXPECT_TRUE(KeysClosedOnce(log));
}

TEST_F(RegistryCalls, FailingDataReadEndsWithAnErrorAfterClosingTheKey) {
    ClassesKey key(UniqueExtension(L"dataq"));
    key.SetText(L"Content Type", L"text/x-grows");
    key.SetText(L"", L"grows");
    // The value grows between the size query and the data read.
    SpyRules.QueryValue = [](HKEY Key, LPCWSTR Name, LPDWORD Type, LPBYTE Data, LPDWORD Size) {
        // The size query passes no buffer, so a non-null Data marks the data read.
        if (Data) return static_cast<LONG>(ERROR_MORE_DATA);
        // The rule leaves out the reserved parameter of RegQueryValueExW, which must be null.
        return SpyReal.RegQueryValueExW(Key, Name, nullptr, Type, Data, Size);
    };
    try {
        GetMimeTypeFromRegistry(key.Ext, Fallback);
        ADD_FAILURE() << "no error for Content Type";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Failed to get data for 'Content Type'", error.what());
    }
    try {
        GetDefaultFromRegistry(key.Ext);
        ADD_FAILURE() << "no error for the default value";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Failed to get data for ''", error.what());
    }
    const SpyLog log = Spy.Log();
    // Two look-ups with two queries each: ERROR_MORE_DATA is not answered by a second try with a
    // larger buffer.
    EXPECT_EQ(4u, log.ValueQueries.size());
    EXPECT_EQ(2u, log.KeyCloses.size());
    EXPECT_TRUE(KeysClosedOnce(log));
    // The close comes after the failed read, as the last call.
    EXPECT_EQ("RegCloseKey", log.Order.back());
}

TEST_F(RegistryCalls, ValueOfAnotherTypeClosesTheKey) {
    ClassesKey key(UniqueExtension(L"dwordq"));
    const DWORD number = 1;
    key.Set(L"Content Type", REG_DWORD, &number, sizeof number);
    EXPECT_THROW(GetMimeTypeFromRegistry(key.Ext, Fallback), std::runtime_error);
    // The log is taken after the exception, so the close it shows happened on the error path.
    const SpyLog log = Spy.Log();
    EXPECT_EQ(1u, log.KeyCloses.size());
    EXPECT_TRUE(KeysClosedOnce(log));
}

// A request made on another thread, waited for no longer than a few seconds;
// -100 where it did not come back, so a lock left held shows as a failure.
struct OtherThreadRequest {
    PluginDll* Plugin;
    std::wstring Name;
    int Field;
    int Result;
    wchar_t Buffer[128];
};

// The size handed to the export is in bytes: 256 for the 128 units of Buffer.
DWORD WINAPI RunRequest(LPVOID Parameter) {
    auto* r = static_cast<OtherThreadRequest*>(Parameter);
    r->Result = r->Plugin->GetValueW(r->Name.c_str(), r->Field, 0, r->Buffer, sizeof r->Buffer, 0);
    return 0;
}

// Returns the export's own answer, -100 after a timeout of five seconds or -101 if no thread could
// be started. The distinct numbers let a failed comparison tell the cases apart.
int RequestFromAnotherThread(PluginDll& Plugin, const std::wstring& Name, int Field) {
    auto* request = new OtherThreadRequest{&Plugin, Name, Field, -100, {}};
    HANDLE thread = CreateThread(nullptr, 0, &RunRequest, request, 0, nullptr);
    if (!thread) return -101;
    const bool done = WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0;
    // Closing the handle does not end the thread; one that is stuck goes on running.
    CloseHandle(thread);
    if (!done) return -100;  // the request stays stuck: its record is left to it
    // Read only after the wait has seen the thread end, so nothing else is writing the record and
    // it can be deleted.
    const int result = request->Result;
    delete request;
    return result;
}

TEST(RegistryThroughExport, ValueOfAnotherTypeAnswersFieldEmptyAndFreesTheLock) {
    PluginDll plugin(PluginPath());
    TempFolder folder;
    ClassesKey key(UniqueExtension(L"dword"));
    // In memory these bytes are the two UTF-16 units "AA", so a reader that ignored the type would
    // return text instead of an error.
    const DWORD number = 0x00410041;
    key.Set(L"Content Type", REG_DWORD, &number, sizeof number);
    key.Set(L"", REG_DWORD, &number, sizeof number);
    const std::wstring file = folder.AddFile(L"value" + key.Ext);
    const std::wstring plain = folder.AddFile(L"plain");

    // The DLL has its own copy of the look-ups and its own imports, so the spy is set on its
    // module and not on the test program.
    PluginSpy spy(plugin.Module, SpyRegistry | SpyLocks);
    for (int field : {0, 1}) {
        SCOPED_TRACE("field " + std::to_string(field));
        GuardedBuffer buffer(64);
        EXPECT_EQ(-3, plugin.GetValueW(file.c_str(), field, 0, buffer.Data(), buffer.Size(), 0));
        // An error must leave the caller's buffer as it was, with not even a terminating zero
        // written.
        EXPECT_TRUE(buffer.Untouched());
        const SpyLog log = spy.Log();
        EXPECT_EQ(1u, log.KeyCloses.size());
        EXPECT_TRUE(KeysClosedOnce(log));
        // Balance alone would also hold if no lock were ever taken, so at least one entry is
        // demanded first.
        EXPECT_GE(LockEnters(log), 1);
        EXPECT_TRUE(LocksBalanced(log));
        // Clears the log so that the next field's single close is counted from zero.
        spy.ClearLog();
        // The next request, from a thread that never held the lock, gets in.
        EXPECT_EQ(11, RequestFromAnotherThread(plugin, plain, 0)) << "the lock was left held";
    }
}

TEST(RegistryThroughExport, FailingDataReadAnswersFieldEmpty) {
    PluginDll plugin(PluginPath());
    TempFolder folder;
    ClassesKey key(UniqueExtension(L"grow"));
    key.SetText(L"Content Type", L"text/x-grow");
    key.SetText(L"", L"Grow");
    const std::wstring file = folder.AddFile(L"value" + key.Ext);

    PluginSpy spy(plugin.Module, SpyRegistry | SpyLocks);
    SpyRules.QueryValue = [](HKEY Key, LPCWSTR Name, LPDWORD Type, LPBYTE Data, LPDWORD Size) {
        // Even "not found" is an error here, because the size query before it had already found
        // the value.
        if (Data) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);  // vanished meanwhile
        return SpyReal.RegQueryValueExW(Key, Name, nullptr, Type, Data, Size);
    };
    for (int field : {0, 1}) {
        GuardedBuffer buffer(64);
        EXPECT_EQ(-3, plugin.GetValueW(file.c_str(), field, 0, buffer.Data(), buffer.Size(), 0));
        EXPECT_TRUE(buffer.Untouched()) << "field " << field;
    }
    const SpyLog log = spy.Log();
    // The log was not cleared between the fields, so it holds one close for each of the two
    // requests.
    EXPECT_EQ(2u, log.KeyCloses.size());
    EXPECT_TRUE(KeysClosedOnce(log));
    EXPECT_TRUE(LocksBalanced(log));
    // The rule must go first: under it both fields of this file answer -3, and the request below
    // could not return 11.
    SpyRules.QueryValue = nullptr;
    EXPECT_EQ(11, RequestFromAnotherThread(plugin, file, 1)) << "the lock was left held";
}

}  // namespace
