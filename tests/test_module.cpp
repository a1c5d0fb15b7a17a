// What the host sees of the DLL as a module: its export directory, its
// imports, its version resource and the calling convention of its exports.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "host.h"

namespace {

// Turns an offset from the start of the module into a typed pointer. This holds for a module
// mapped as an image, where the handle is the base address. The cast to BYTE makes Rva count
// bytes; nothing checks that the offset lies inside the module.
template <typename T>
const T* At(HMODULE Module, DWORD Rva) {
    return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(Module) + Rva);
}

// Goes from the DOS header through e_lfanew to the NT headers. IMAGE_NT_HEADERS has the bitness of
// the test program, so the DLL must have the same. The reference points into the mapped module and
// ends with it.
const IMAGE_DATA_DIRECTORY& Directory(HMODULE Module, int Entry) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Module);
    const auto* nt = At<IMAGE_NT_HEADERS>(Module, dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[Entry];
}

// Makes module names comparable whatever their case in the import table. The lambda takes unsigned
// char because tolower is undefined for negative values other than EOF.
std::string Lower(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return Text;
}

TEST(Module, ExportsTheSixFunctionsByPlainNameUnderItsOwnFileName) {
    PluginDll plugin(PluginPath());
    const auto& dir = Directory(plugin.Module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    // Address 0 means that the directory is absent; going on would read the module's own header as
    // an export table.
    ASSERT_NE(0u, dir.VirtualAddress);
    const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(plugin.Module, dir.VirtualAddress);
    EXPECT_EQ(Narrow(PluginFileName()), std::string(At<char>(plugin.Module, exports->Name)));

    std::set<std::string> names;
    // AddressOfNames leads to an array of offsets, not of strings, so each entry needs a second At
    // to reach its text.
    const auto* nameRvas = At<DWORD>(plugin.Module, exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(At<char>(plugin.Module, nameRvas[i]));
    // Comparing whole sets fails on an extra name as well as on a missing one, and on a decorated
    // one such as _ContentGetValue@24. An export that has only an ordinal would not show here.
    const std::set<std::string> expected = {
        "ContentGetDetectString",  "ContentGetSupportedField",
        "ContentGetValue",         "ContentGetValueW",
        "ContentSendStateInformationW", "ContentSetDefaultParams"};
    EXPECT_EQ(expected, names);
}

TEST(Module, ImportsOnlyWindowsSystemDlls) {
    for (const std::wstring& path : {PluginPath(), NoTablePluginPath()}) {
        PluginDll plugin(path);
        const auto& dir = Directory(plugin.Module, IMAGE_DIRECTORY_ENTRY_IMPORT);
        ASSERT_NE(0u, dir.VirtualAddress);
        std::set<std::string> dlls;
        // The import table carries no count: a descriptor whose Name is 0 ends it.
        for (const auto* import = At<IMAGE_IMPORT_DESCRIPTOR>(plugin.Module, dir.VirtualAddress);
             import->Name != 0; ++import)
            dlls.insert(Lower(At<char>(plugin.Module, import->Name)));
        const std::set<std::string> allowed = {"kernel32.dll", "advapi32.dll", "msvcrt.dll"};
        // The allowed set is an upper limit, so msvcrt.dll may be absent, while the two checks
        // behind the loop demand the other two.
        for (const std::string& dll : dlls)
            EXPECT_TRUE(allowed.count(dll)) << Narrow(path) << " imports " << dll;
        EXPECT_TRUE(dlls.count("kernel32.dll"));
        EXPECT_TRUE(dlls.count("advapi32.dll"));
    }
}

// Reads one text of the version resource under its first language and code page. The pair 0409 and
// 04b0 with the key FileVersion gives \StringFileInfo\040904b0\FileVersion. A failed query returns
// a marker text, which then shows up in the caller's comparison.
std::wstring VersionString(const std::vector<BYTE>& Info, const wchar_t* Key) {
    struct Translation {
        WORD Language, CodePage;
    }* translations = nullptr;
    UINT length = 0;
    // The length is in bytes here; without this check an empty translation block would be read as
    // a pair.
    if (!VerQueryValueW(Info.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &length) ||
        length < sizeof(Translation))
        return L"<no translation>";
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].Language,
             translations[0].CodePage, Key);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(Info.data(), path, reinterpret_cast<void**>(&value), &length))
        return L"<missing>";
    return value;
}

TEST(Module, CarriesItsVersionResource) {
    const std::wstring path = PluginPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_NE(0u, size);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The query returns a pointer into info, so info must outlive fixed.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(0x00010000u, fixed->dwFileVersionMS);
    EXPECT_EQ(0x00000000u, fixed->dwFileVersionLS);
    EXPECT_EQ(0x00010000u, fixed->dwProductVersionMS);
    EXPECT_EQ(0x00000000u, fixed->dwProductVersionLS);

    EXPECT_EQ("Corvane MIME content plugin", Narrow(VersionString(info, L"FileDescription")));
    EXPECT_EQ("1.0.0.0", Narrow(VersionString(info, L"FileVersion")));
    EXPECT_EQ("1.0.0.0", Narrow(VersionString(info, L"ProductVersion")));
}

#if defined(__i386__)
// Pushes Count arguments, calls Function as the host does, and returns how
// many bytes of arguments the callee left on the stack.
int BytesLeftOnStack(void* Function, const DWORD* Arguments, int Count) {
    int left;
    // EDI keeps the old stack pointer, since a callee must preserve it. The loop pushes
    // Arguments[Count - 1] first and Arguments[0] last, as the convention wants. After the call
    // EDI minus ESP is what is left: 0 if the callee cleaned up, 16 for four arguments if it did
    // not. ESP is then restored either way.
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        "movl %[count], %%ecx\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%[args],%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%[function]\n\t"
        "movl %%edi, %%eax\n\t"
        "subl %%esp, %%eax\n\t"
        "movl %%edi, %%esp\n\t"
        : "=&a"(left)
        : [function] "S"(Function), [args] "b"(Arguments), [count] "m"(Count)
        : "ecx", "edx", "edi", "memory", "cc");
    return left;
}

TEST(Module, EachExportRemovesItsOwnArguments) {
    PluginDll plugin(PluginPath());
    char name[64], units[4], detect[8];
    WCHAR value[64];
    // Pointers fit into a DWORD only in a 32-bit build, one reason why this test sits inside the
    // i386 condition.
    const DWORD missing = reinterpret_cast<DWORD>(L"C:\\no such folder\\x.txt");
    const DWORD missing8 = reinterpret_cast<DWORD>("C:\\no such folder\\x.txt");
    const DWORD field[] = {0, reinterpret_cast<DWORD>(name), reinterpret_cast<DWORD>(units), 64};
    const DWORD getW[] = {missing, 0, 0, reinterpret_cast<DWORD>(value), sizeof value, 0};
    const DWORD get8[] = {missing8, 0, 0, reinterpret_cast<DWORD>(value), sizeof value, 0};
    const DWORD detectArgs[] = {reinterpret_cast<DWORD>(detect), sizeof detect};
    const DWORD params[] = {0};
    const DWORD state[] = {1, 0};
    EXPECT_EQ(0, BytesLeftOnStack(reinterpret_cast<void*>(plugin.GetSupportedField), field, 4));
    EXPECT_EQ(0, BytesLeftOnStack(reinterpret_cast<void*>(plugin.GetValueW), getW, 6));
    EXPECT_EQ(0, BytesLeftOnStack(reinterpret_cast<void*>(plugin.GetValue), get8, 6));
    EXPECT_EQ(0, BytesLeftOnStack(reinterpret_cast<void*>(plugin.GetDetectString), detectArgs, 2));
    EXPECT_EQ(0, BytesLeftOnStack(reinterpret_cast<void*>(plugin.SetDefaultParams), params, 1));
    EXPECT_EQ(0,
              BytesLeftOnStack(reinterpret_cast<void*>(plugin.SendStateInformationW), state, 2));
}
#endif

}  // namespace
