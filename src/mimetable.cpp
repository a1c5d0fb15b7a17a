#include "mimetable.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "startup.h"

std::vector<TMIME_Full_Info> MimeList;

namespace {

std::wstring DecodeUtf16(const unsigned char* Bytes, size_t Count, bool BigEndian) {
    std::wstring text(Count / 2, L'\0');  // an odd last byte is dropped
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char first = Bytes[2 * i], second = Bytes[2 * i + 1];
        text[i] = BigEndian ? static_cast<wchar_t>((first << 8) | second)
                            : static_cast<wchar_t>((second << 8) | first);
    }
    return text;
}

// An 8-bit code page and UTF-8 never yield more UTF-16 units than bytes, so
// one call into a buffer of Count units converts the whole text.
std::wstring DecodeMultiByte(const unsigned char* Bytes, size_t Count, UINT CodePage,
                             DWORD Flags) {
    if (Count == 0 || Count > 0x7FFFFFFF) return std::wstring();
    std::wstring text(Count, L'\0');
    const int units = MultiByteToWideChar(CodePage, Flags, reinterpret_cast<const char*>(Bytes),
                                          static_cast<int>(Count), &text[0],
                                          static_cast<int>(Count));
    text.resize(units > 0 ? static_cast<size_t>(units) : 0);
    return text;
}

// Unit by unit here: the C run-time's wmemchr and wmemcmp, which the string
// functions would call, each cost more than the short scans they make.
const wchar_t* FindTab(const wchar_t* Text, size_t Length) {
    for (size_t i = 0; i < Length; ++i)
        if (Text[i] == L'\t') return Text + i;
    return nullptr;
}

bool SameText(const std::wstring& A, const std::wstring& B) {
    const size_t length = A.size();
    if (B.size() != length) return false;
    const wchar_t* a = A.data();
    const wchar_t* b = B.data();
    // From the end: extensions of one length mostly share their dot and
    // differ in their last letters.
    for (size_t i = length; i > 0; --i)
        if (a[i - 1] != b[i - 1]) return false;
    return true;
}

// The end of the line that begins at Start; Next becomes the start of the
// line after it, Size or beyond where none follows: a break at the very end
// of the text adds no line.
size_t EndOfLine(const wchar_t* Text, size_t Size, size_t Start, size_t& Next) {
    size_t end = Start;
    while (end < Size && Text[end] != L'\r' && Text[end] != L'\n') ++end;
    Next = end + 1;
    if (end + 1 < Size && Text[end] == L'\r' && Text[end + 1] == L'\n') ++Next;  // CR LF: one break
    return end;
}

struct ResourceFreer {
    void operator()(void* Data) const { FreeResource(static_cast<HGLOBAL>(Data)); }
};

}  // namespace

std::wstring DecodeMimeText(const unsigned char* Bytes, size_t Count, UINT AnsiCodePage) {
    std::wstring text;
    if (Count >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF)
        text = DecodeMultiByte(Bytes + 3, Count - 3, CP_UTF8, MB_ERR_INVALID_CHARS);
    else if (Count >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE)
        text = DecodeUtf16(Bytes + 2, Count - 2, false);
    else if (Count >= 2 && Bytes[0] == 0xFE && Bytes[1] == 0xFF)
        text = DecodeUtf16(Bytes + 2, Count - 2, true);
    else
        text = DecodeMultiByte(Bytes, Count, AnsiCodePage, 0);

    const size_t zero = text.find(L'\0');
    if (zero != std::wstring::npos) text.resize(zero);
    return text;
}

void FillMimeRows(const std::wstring& Text, std::vector<TMIME_Full_Info>& Table) {
    const wchar_t* const data = Text.data();
    const size_t size = Text.size();

    // Counted in a pass of their own, so that the table gets one entry per
    // line at once and no list of lines is built.
    size_t lineCount = 0;
    for (size_t start = 0, next; start < size; start = next) {
        EndOfLine(data, size, start, next);
        ++lineCount;
    }

    Table.clear();
    Table.resize(lineCount);
    size_t stored = 0;
    for (size_t start = 0, next; start < size; start = next) {
        const wchar_t* text = data + start;
        const size_t length = EndOfLine(data, size, start, next) - start;
        const wchar_t* tab1 = FindTab(text, length);
        if (!tab1) continue;
        const size_t extLength = static_cast<size_t>(tab1 - text);
        const wchar_t* rest = tab1 + 1;
        const size_t restLength = length - extLength - 1;
        const wchar_t* tab2 = FindTab(rest, restLength);
        const size_t mimeLength = tab2 ? static_cast<size_t>(tab2 - rest) : restLength;
        if (extLength == 0 || mimeLength == 0) continue;

        // Built aside and moved in, so that a row is stored only whole.
        TMIME_Full_Info row{std::wstring(text, extLength), std::wstring(rest, mimeLength),
                            tab2 ? std::wstring(tab2 + 1, restLength - mimeLength - 1)
                                 : std::wstring()};
        Table[stored++] = std::move(row);
    }
    Table.resize(stored);
}

void ParseMimeText(const unsigned char* Bytes, size_t Count, UINT AnsiCodePage,
                   std::vector<TMIME_Full_Info>& Table) {
    Table.clear();
    FillMimeRows(DecodeMimeText(Bytes, Count, AnsiCodePage), Table);
}

void LoadMimeTypes() {
    MimeList.clear();
    std::wstring text;
    {
        HRSRC info = FindResourceW(PluginModule, L"MIMETYPES", MAKEINTRESOURCEW(10));
        HGLOBAL loaded = info ? LoadResource(PluginModule, info) : nullptr;
        if (!loaded) throw std::runtime_error("Resource MIMETYPES not found");
        std::unique_ptr<void, ResourceFreer> resource(loaded);
        const DWORD size = SizeofResource(PluginModule, info);
        const void* bytes = LockResource(loaded);
        if (!bytes && size != 0) throw std::runtime_error("Resource MIMETYPES not found");
        text = DecodeMimeText(static_cast<const unsigned char*>(bytes), size, AnsiCodePage);
    }
    FillMimeRows(text, MimeList);
}

const TMIME_Full_Info* FirstMimeRow(const std::wstring& Ext) {
    for (const TMIME_Full_Info& row : MimeList)
        if (SameText(row.Ext, Ext)) return &row;
    return nullptr;
}

bool FindMimeRow(const std::wstring& Ext, std::wstring& MimeType, std::wstring& Name) {
    const TMIME_Full_Info* row = FirstMimeRow(Ext);
    if (!row) return false;
    MimeType = row->MimeType;
    Name = row->Name;
    return true;
}
