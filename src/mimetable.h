// The built-in MIME table: its rows, its loader and its look-up.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

struct TMIME_Full_Info {
    std::wstring Ext;
    std::wstring MimeType;
    std::wstring Name;
};

// Filled once at start-up, only read afterwards, released at shut-down.
extern std::vector<TMIME_Full_Info> MimeList;

// The table's bytes as text: a byte-order mark picks UTF-8 (strict: any
// invalid sequence gives the empty text) or UTF-16 LE/BE; without one the
// bytes are read in the given ANSI code page. A zero character ends the text.
std::wstring DecodeMimeText(const unsigned char* Bytes, size_t Count, UINT AnsiCodePage);

// Cuts the text into rows: one table entry per line first, each accepted
// line stored whole at the next free index, and the table cut to the stored
// rows at the end. An error midway leaves the rows stored so far at the front.
void FillMimeRows(const std::wstring& Text, std::vector<TMIME_Full_Info>& Table);

// DecodeMimeText and FillMimeRows together, for a byte span of table text.
void ParseMimeText(const unsigned char* Bytes, size_t Count, UINT AnsiCodePage,
                   std::vector<TMIME_Full_Info>& Table);

// Fills MimeList from the MIMETYPES resource of the plug-in's own module.
// Throws where the resource is missing or memory runs out.
void LoadMimeTypes();

// Finds the first row whose Ext equals Ext exactly; on a miss both outputs
// keep what they held.
bool FindMimeRow(const std::wstring& Ext, std::wstring& MimeType, std::wstring& Name);

// The same search, giving the first equal row itself, or null on a miss.
const TMIME_Full_Info* FirstMimeRow(const std::wstring& Ext);
