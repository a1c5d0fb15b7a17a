// What the benchmark works on: the files and the registry key that the timed
// requests name, and the two DLLs loaded as the host loads a plug-in.
#pragma once

#include <windows.h>

#include <string>

#include "hostapi.h"

using GetValueWProc = int(CORVANE_CALL*)(const WCHAR*, int, int, void*, int, int);
using GetSupportedFieldProc = int(CORVANE_CALL*)(int, char*, char*, int);

// The folder of the benchmark program, with a trailing backslash; the DLLs
// are built beside it.
std::wstring ProgramFolder();
std::wstring PluginFileName();   // Corvane.wdx or Corvane.w64
std::wstring EmptyFileName();    // BenchEmpty.wdx or BenchEmpty.w64

// A temporary folder holding one empty file per case, and an extension key
// under HKEY_CLASSES_ROOT with a "Content Type" and a default value; both go
// when the owner goes.
struct BenchScene {
    BenchScene();
    ~BenchScene();
    BenchScene(const BenchScene&) = delete;
    BenchScene& operator=(const BenchScene&) = delete;

    std::wstring Folder;
    std::wstring FrontFile;    // extension in one of the table's first rows
    std::wstring LastFile;     // extension of the table's last row
    std::wstring NoRowFile;    // extension in no row
    std::wstring KeyFile;      // extension with the key below
    std::wstring NoKeyFile;    // extension without any key
    std::wstring KeyExt, NoKeyExt;
    HKEY Key = nullptr;

private:
    void Remove();
};

// The key's two values as written, and as the plug-in hands them back.
extern const wchar_t* const BenchContentType;
extern const wchar_t* const BenchDefault;
extern const wchar_t* const BenchContentTypeNormalised;
extern const wchar_t* const BenchDefaultNormalised;

// A DLL loaded by path, as the host loads a plug-in; freed with the owner.
struct LoadedDll {
    explicit LoadedDll(const std::wstring& Path);
    ~LoadedDll();
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;

    // The export's address; throws where it is missing.
    void* Export(const char* Name) const;

    HMODULE Module = nullptr;
};

// The file's size in bytes, or -1.
long long FileBytes(const std::wstring& Path);

// Throws std::runtime_error; main reports it after the scene is cleaned up.
[[noreturn]] void Fatal(const std::string& Message);
std::string Narrow(const std::wstring& Text);
