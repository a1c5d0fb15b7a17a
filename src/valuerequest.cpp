#include "valuerequest.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <type_traits>

#include "fieldtable.h"
#include "hostapi.h"
#include "mimetable.h"
#include "registry.h"
#include "startup.h"

namespace {

struct LockLeaver {
    void operator()(CRITICAL_SECTION* Lock) const { LeaveCriticalSection(Lock); }
};
using LockHolder = std::unique_ptr<CRITICAL_SECTION, LockLeaver>;

struct FindCloser {
    void operator()(HANDLE Find) const { FindClose(Find); }
};
using FindOwner = std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser>;

struct HandleCloser {
    void operator()(HANDLE Handle) const { CloseHandle(Handle); }
};
using HandleOwner = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

}  // namespace

bool NameNamesFile(const wchar_t* Name) {
    const DWORD attributes = GetFileAttributesW(Name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_INVALID_NAME)
            return false;
        // Some failures (a locked file, say) still let a directory search
        // see the entry.
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(Name, &found);
        if (find == INVALID_HANDLE_VALUE) return false;
        FindOwner owner(find);
        return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;

    // A link to a file: it counts only where its target exists.
    HANDLE file = CreateFileW(Name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    HandleOwner owner(file);
    return true;
}

std::wstring ExtractExtension(const wchar_t* Name, size_t Length) {
    for (size_t i = Length; i > 0; --i) {
        const wchar_t unit = Name[i - 1];
        if (unit == L'\\' || unit == L':') break;
        if (unit == L'.') {
            std::wstring ext(Name + i - 1, Length - (i - 1));
            LowerAsciiInPlace(ext);
            return ext;
        }
    }
    return std::wstring();
}

void CopyValue(const std::wstring& Value, void* ValueBuffer, int BufferSize) {
    const size_t bound = static_cast<size_t>(BufferSize / 2 - 2);
    size_t length = Value.size();
    const size_t zero = Value.find(L'\0');
    if (zero != std::wstring::npos) length = zero;
    const size_t n = length < bound ? length : bound;
    WCHAR* out = static_cast<WCHAR*>(ValueBuffer);
    std::memcpy(out, Value.data(), n * sizeof(WCHAR));
    out[n] = L'\0';
}

namespace {

// The request past its early answers, kept out of line: otherwise its frame
// (saved registers, the texts) is set up before the delay test as well, and
// a delayed request, meant to cost nothing, pays for it.
__attribute__((noinline)) int LookUpValue(const WCHAR* FileName, int FieldIndex,
                                          void* ValueBuffer, int BufferSize) {
    // The request's own texts come before the lock's holder, so that on
    // every path, an error's included, they are released after the lock is
    // left.
    std::wstring ext, value;
    EnterCriticalSection(&ValueLock);
    LockHolder held(&ValueLock);

    const wchar_t* name = FileName ? FileName : L"";
    if (!NameNamesFile(name)) return ResultFieldEmpty;

    ext = ExtractExtension(name, std::wcslen(name));
    const std::wstring* text = &value;
    const unsigned index = static_cast<unsigned>(FieldIndex);
    switch (index) {
        case 0:
            value = GetMimeTypeFromRegistry(ext, DefaultMimeType);
            break;
        case 1:
            value = GetDefaultFromRegistry(ext);
            break;
        case 2:
        case 3:
            // The row's text goes straight into the host's buffer, without
            // copies of both columns in between: the table stays as it is
            // while the DLL is loaded.
            if (const TMIME_Full_Info* row = FirstMimeRow(ext))
                text = index == 2 ? &row->MimeType : &row->Name;
            break;
        default:
            break;
    }
    if (text->empty()) return ResultFieldEmpty;

    CopyValue(*text, ValueBuffer, BufferSize);
    return FieldTypes[index];
}

}  // namespace

int GetValue(const WCHAR* FileName, int FieldIndex, void* ValueBuffer, int BufferSize,
             int Flags) {
    if (Flags & FlagDelayIfSlow) return ResultDelayed;
    // A buffer without room for a unit and the zero gets nothing.
    if (BufferSize < 4 || !ValueBuffer) return ResultFieldEmpty;
    return LookUpValue(FileName, FieldIndex, ValueBuffer, BufferSize);
}
