/*
 * Loads the plug-in, binds its exports to typed pointers, and works out where the DLLs lie
 * relative to the running program. A PluginDll is either complete or not constructed at all, so
 * callers need no null checks on its pointers, which are valid only while the object lives.
 */
#include "host.h"

#include <stdexcept>

namespace {
// Proc is deduced from the member passed in, so the pointer's type always matches its target.
template <typename Proc>
void Resolve(HMODULE Module, const char* Name, Proc& Target) {
    Target = reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(Module, Name)));
    if (!Target) throw std::runtime_error(std::string("export missing: ") + Name);
}
}  // namespace

PluginDll::PluginDll(const std::wstring& Path) {
    Module = LoadLibraryW(Path.c_str());
    if (!Module) throw std::runtime_error("LoadLibraryW failed: " + Narrow(Path));
    try {
        Resolve(Module, "ContentGetSupportedField", GetSupportedField);
        Resolve(Module, "ContentGetValueW", GetValueW);
        Resolve(Module, "ContentGetValue", GetValue);
        Resolve(Module, "ContentGetDetectString", GetDetectString);
        Resolve(Module, "ContentSetDefaultParams", SetDefaultParams);
        Resolve(Module, "ContentSendStateInformationW", SendStateInformationW);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the module is released here.
        FreeLibrary(Module);
        throw;
    }
}

PluginDll::~PluginDll() { FreeLibrary(Module); }

std::wstring BinaryFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // The + 1 keeps the backslash: C:\t\a.exe gives C:\t\.
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::wstring PluginFileName() {
#if defined(__i386__)
    return L"Corvane.wdx";
#else
    return L"Corvane.w64";
#endif
}

std::wstring PluginPath() { return BinaryFolder() + PluginFileName(); }

std::wstring NoTablePluginPath() {
#if defined(__i386__)
    return BinaryFolder() + L"CorvaneNoTable.wdx";
#else
    return BinaryFolder() + L"CorvaneNoTable.w64";
#endif
}

std::string Narrow(const std::wstring& Text) {
    std::string out;
    for (wchar_t unit : Text) {
        if (unit >= 32 && unit < 127) {
            out += static_cast<char>(unit);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            out += escaped;
        }
    }
    return out;
}
