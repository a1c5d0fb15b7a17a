#include "mimetable.h"

#include <cstring>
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
    struct Line {
        size_t Start, Length;
    };
    std::vector<Line> lines;
    const size_t size = Text.size();
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && Text[end] != L'\r' && Text[end] != L'\n') ++end;
        lines.push_back({start, end - start});
        if (end < size && Text[end] == L'\r' && end + 1 < size && Text[end + 1] == L'\n')
            ++end;  // CR LF is one break
        start = end + 1;  // a break at the very end adds no line
    }

    Table.clear();
    Table.resize(lines.size());
    size_t stored = 0;
    for (const Line& line : lines) {
        const wchar_t* text = Text.data() + line.Start;
        const wchar_t* tab1 = std::wmemchr(text, L'\t', line.Length);
        if (!tab1) continue;
        const size_t extLength = static_cast<size_t>(tab1 - text);
        const wchar_t* rest = tab1 + 1;
        const size_t restLength = line.Length - extLength - 1;
        const wchar_t* tab2 = std::wmemchr(rest, L'\t', restLength);
        const size_t mimeLength = tab2 ? static_cast<size_t>(tab2 - rest) : restLength;
        if (extLength == 0 || mimeLength == 0) continue;

        // Built aside and moved in, so that a row is stored only whole.
        TMIME_Full_Info row;
        row.Ext.assign(text, extLength);
        row.MimeType.assign(rest, mimeLength);
        if (tab2) row.Name.assign(tab2 + 1, restLength - mimeLength - 1);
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

bool FindMimeRow(const std::wstring& Ext, std::wstring& MimeType, std::wstring& Name) {
    for (const TMIME_Full_Info& row : MimeList) {
        if (row.Ext == Ext) {
            MimeType = row.MimeType;
            Name = row.Name;
            return true;
        }
    }
    return false;
}
