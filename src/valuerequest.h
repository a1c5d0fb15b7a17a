// The value request: existence test, extension rule, field dispatch and the
// copy into the host's buffer.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// Field 0's value where the registry gives no MIME type. Data of the image
// itself: no static constructor builds it, and nothing frees it at unload.
inline constexpr std::wstring_view DefaultMimeType = L"application/octet-stream [def]";
static_assert(DefaultMimeType.size() == 30 && DefaultMimeType.back() == L']',
              "the default MIME text is its 30 units, without the zero");

// True where Name names an existing file that is not a folder; links are
// followed.
bool NameNamesFile(const wchar_t* Name);

// The text from the name's last "." to its end, with A to Z lowered; empty
// where a "\" or ":" comes after that dot, or where there is no dot.
std::wstring ExtractExtension(const wchar_t* Name, size_t Length);

// Copies at most (BufferSize div 2) - 2 units of Value and a zero unit.
// BufferSize must be 4 or more.
void CopyValue(const std::wstring& Value, void* ValueBuffer, int BufferSize);

// The body of ContentGetValueW. Throws only for an error inside a look-up,
// after it has left ValueLock.
int GetValue(const WCHAR* FileName, int FieldIndex, void* ValueBuffer, int BufferSize,
             int Flags);
