/*
 * Builds the files and registry keys a test needs and ties them to the lifetime of an object. A
 * TempFolder makes a root of its own in the constructor, AddFile and AddFolder create entries
 * below it, and the destructor deletes the whole tree. A ClassesKey holds its key open from
 * constructor to destructor, and Set and SetText write through that handle. Failure to make the
 * root, a file, a key or a value is thrown as runtime_error, while removal reports nothing.
 */
#include "fixtures.h"

#include <stdexcept>

#include "host.h"

namespace {

// Works depth first, because RemoveDirectoryW accepts only an empty folder.
void RemoveTree(const std::wstring& Path) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((Path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two entries would recurse into the same folder again or climb into
            // its parent.
            if (name == L"." || name == L"..") continue;
            const std::wstring full = Path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(Path.c_str());
}

// The search starts at index 3 to skip a drive root such as C:\. For C:\a\b the loop creates C:\a
// and the last call C:\a\b. A folder that already exists merely makes its call fail, which is
// ignored.
void MakeFolders(const std::wstring& Path) {
    for (size_t slash = Path.find(L'\\', 3); slash != std::wstring::npos;
         slash = Path.find(L'\\', slash + 1))
        CreateDirectoryW(Path.substr(0, slash).c_str(), nullptr);
    CreateDirectoryW(Path.c_str(), nullptr);
}

}  // namespace

TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static LONG counter = 0;
    const LONG n = InterlockedIncrement(&counter);
    // The counter keeps apart folders that one process makes within the same tick.
    Root = std::wstring(temp) + L"corvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(n);
    if (Root.back() == L'\\') Root.pop_back();
    MakeFolders(Root);
    // MakeFolders returns no result, so the root's existence is checked here.
    if (GetFileAttributesW(Root.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("cannot create " + Narrow(Root));
}

TempFolder::~TempFolder() { RemoveTree(Root); }

std::wstring TempFolder::AddFile(const std::wstring& RelativeName, const std::string& Contents) {
    const std::wstring full = Root + L"\\" + RelativeName;
    const size_t slash = full.find_last_of(L'\\');
    MakeFolders(full.substr(0, slash));
    HANDLE file = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + Narrow(full));
    DWORD written = 0;
    if (!Contents.empty())
        WriteFile(file, Contents.data(), static_cast<DWORD>(Contents.size()), &written, nullptr);
    CloseHandle(file);
    return full;
}

std::wstring TempFolder::AddFolder(const std::wstring& RelativeName) {
    const std::wstring full = Root + L"\\" + RelativeName;
    MakeFolders(full);
    return full;
}

std::wstring UniqueExtension(const std::wstring& Stem) {
    std::wstring ext = L".cv" + Stem + std::to_wstring(GetCurrentProcessId());
    // Only A to Z are shifted, for example 0x41 to 0x61, so the result does not depend on the
    // locale.
    for (wchar_t& unit : ext)
        if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit + 0x20);
    return ext;
}

ClassesKey::ClassesKey(const std::wstring& ExtName) : Ext(ExtName) {
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, Ext.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &Key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create key " + Narrow(Ext));
}

ClassesKey::~ClassesKey() {
    RegCloseKey(Key);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, Ext.c_str());
}

void ClassesKey::Set(const std::wstring& Name, DWORD Type, const void* Data, DWORD Size) {
    if (RegSetValueExW(Key, Name.c_str(), 0, Type, static_cast<const BYTE*>(Data), Size) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot set value " + Narrow(Name));
}

void ClassesKey::SetText(const std::wstring& Name, const std::wstring& Text, DWORD Type) {
    // The size is in bytes and includes the zero unit: "ab" is stored as 3 units, 6 bytes.
    Set(Name, Type, Text.c_str(), static_cast<DWORD>((Text.size() + 1) * sizeof(wchar_t)));
}
