/*
 * Loads a plug-in as plain data, collects the languages of its MIMETYPES resource and copies the
 * resource's bytes out before the mapping is freed. The other function finds the plug-in of the
 * other width from the running program's own folder, and gives an empty path where no such file
 * exists.
 */
#include "table_resource.h"

#include <memory>
#include <stdexcept>
#include <type_traits>

#include "host.h"

namespace {

struct ModuleFreer {
    void operator()(HMODULE Module) const { FreeLibrary(Module); }
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD Language, LONG_PTR Target) {
    reinterpret_cast<std::vector<WORD>*>(Target)->push_back(Language);
    return TRUE;
}

}  // namespace

TableResource ReadTableResource(const std::wstring& Path) {
    HMODULE module = LoadLibraryExW(Path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) throw std::runtime_error("cannot map " + Narrow(Path));
    // Frees the mapping on every way out, throws included, so the result has to hold copies of the
    // bytes and no pointers into the module.
    std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer> owner(module);

    TableResource table;
    EnumResourceLanguagesW(module, MAKEINTRESOURCEW(10), L"MIMETYPES", CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&table.Languages));
    HRSRC info = FindResourceW(module, L"MIMETYPES", MAKEINTRESOURCEW(10));
    // A file without the resource is a normal answer: Found stays false and Bytes empty. The throw
    // below is for a resource that is listed but cannot be read.
    if (!info) return table;
    HGLOBAL loaded = LoadResource(module, info);
    const DWORD size = SizeofResource(module, info);
    const auto* bytes = static_cast<const unsigned char*>(loaded ? LockResource(loaded) : nullptr);
    if (!bytes) throw std::runtime_error("cannot load MIMETYPES of " + Narrow(Path));
    table.Found = true;
    table.Bytes.assign(bytes, bytes + size);
    return table;
}

std::wstring OtherWidthPluginPath() {
    // build\<width>\bin\ holds each width's test program and plug-ins.
#if defined(__i386__)
    const std::wstring other = BinaryFolder() + L"..\\..\\win64\\bin\\Corvane.w64";
#else
    const std::wstring other = BinaryFolder() + L"..\\..\\win32\\bin\\Corvane.wdx";
#endif
    return GetFileAttributesW(other.c_str()) == INVALID_FILE_ATTRIBUTES ? std::wstring() : other;
}
