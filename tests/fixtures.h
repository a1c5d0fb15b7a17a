// Small fixtures shared by the tests: a temporary folder with files in it,
// and extension keys under HKEY_CLASSES_ROOT that no system uses.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A new, empty folder under the temporary folder, removed with everything in
// it when the owner goes. Path() ends without a backslash.
struct TempFolder {
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return Root; }
    // Creates a file (and any folders on its way) below the folder; returns
    // its full path.
    std::wstring AddFile(const std::wstring& RelativeName, const std::string& Contents = "");
    std::wstring AddFolder(const std::wstring& RelativeName);

private:
    std::wstring Root;
};

// An extension that no system registers, unique to this process and the
// given stem: ".cv" + stem + process id, lower case.
std::wstring UniqueExtension(const std::wstring& Stem);

// HKEY_CLASSES_ROOT\<Ext>, created by the test and deleted with its values
// when the owner goes.
struct ClassesKey {
    explicit ClassesKey(const std::wstring& Ext);
    ~ClassesKey();
    ClassesKey(const ClassesKey&) = delete;
    ClassesKey& operator=(const ClassesKey&) = delete;

    // Value (empty Name: the default value) of the given type and raw bytes.
    void Set(const std::wstring& Name, DWORD Type, const void* Data, DWORD Size);
    // A REG_SZ (or REG_EXPAND_SZ) value with its terminating zero.
    void SetText(const std::wstring& Name, const std::wstring& Text, DWORD Type = REG_SZ);

    std::wstring Ext;
    HKEY Key = nullptr;
};
