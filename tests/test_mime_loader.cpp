// The table loader: byte encodings, line breaks, columns and which lines
// become rows; the look-up over a table set up by the test; and the loading
// from a module's resource.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host.h"
#include "mimetable.h"
#include "startup.h"
#include "table_resource.h"

namespace {

using Rows = std::vector<TMIME_Full_Info>;

std::string Describe(const Rows& Table) {
    std::string out;
    for (const TMIME_Full_Info& row : Table)
        out += "[" + Narrow(row.Ext) + " | " + Narrow(row.MimeType) + " | " + Narrow(row.Name) +
               "] ";
    return out.empty() ? "(no rows)" : out;
}

bool SameRows(const Rows& A, const Rows& B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (A[i].Ext != B[i].Ext || A[i].MimeType != B[i].MimeType || A[i].Name != B[i].Name)
            return false;
    return true;
}

Rows Parse(const std::string& Bytes, UINT CodePage = 1252) {
    Rows table;
    ParseMimeText(reinterpret_cast<const unsigned char*>(Bytes.data()), Bytes.size(), CodePage,
                  table);
    return table;
}

std::wstring Decode(const std::string& Bytes, UINT CodePage = 1252) {
    return DecodeMimeText(reinterpret_cast<const unsigned char*>(Bytes.data()), Bytes.size(),
                          CodePage);
}

// UTF-16 bytes of a text, in either byte order, without a mark.
std::string Utf16(const std::wstring& Text, bool BigEndian) {
    std::string out;
    for (wchar_t unit : Text) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        out += BigEndian ? high : low;
        out += BigEndian ? low : high;
    }
    return out;
}

const std::string Utf8Mark = "\xEF\xBB\xBF";
const std::string LeMark = "\xFF\xFE";
const std::string BeMark = "\xFE\xFF";

// The sample text of the encoding cases, and its rows.
const std::wstring SampleText = L".htm\ttext/html\tHTML page\r\n.png\timage/png\tPNG image";
const std::string SampleAscii = ".htm\ttext/html\tHTML page\r\n.png\timage/png\tPNG image";
const Rows SampleRows = {{L".htm", L"text/html", L"HTML page"},
                         {L".png", L"image/png", L"PNG image"}};

struct ParseCase {
    const char* What;
    std::string Bytes;
    Rows Expected;
};

std::ostream& operator<<(std::ostream& Out, const ParseCase& Case) { return Out << Case.What; }

const ParseCase ParseCases[] = {
    // Empty input and the plain ASCII form that the marked ones must equal.
    {"empty input", "", {}},
    {"plain ASCII", SampleAscii, SampleRows},

    // Marks: skipped, never part of the first Ext.
    {"UTF-8 behind its mark", Utf8Mark + SampleAscii, SampleRows},
    {"UTF-16 LE behind its mark", LeMark + Utf16(SampleText, false), SampleRows},
    {"UTF-16 BE behind its mark", BeMark + Utf16(SampleText, true), SampleRows},
    {"UTF-16 LE, odd last byte ignored", LeMark + Utf16(L".a\tb", false) + "c",
     {{L".a", L"b", L""}}},
    {"UTF-16 BE, odd last byte ignored", BeMark + Utf16(L".a\tb", true) + "c",
     {{L".a", L"b", L""}}},
    {"UTF-8 beyond ASCII",
     Utf8Mark + ".\xD0\x96\t\xE2\x82\xAC/x\t\xF0\x9F\x98\x80",
     {{L".\x0416", L"\x20AC/x", L"\xD83D\xDE00"}}},
    {"UTF-16 LE beyond ASCII", LeMark + Utf16(L".\x0416\t\x20AC\t\xD83D\xDE00", false),
     {{L".\x0416", L"\x20AC", L"\xD83D\xDE00"}}},
    {"UTF-16 BE beyond ASCII", BeMark + Utf16(L".\x0416\t\x20AC\t\xD83D\xDE00", true),
     {{L".\x0416", L"\x20AC", L"\xD83D\xDE00"}}},
    {"only the UTF-8 mark", Utf8Mark, {}},
    {"only a UTF-16 mark", LeMark, {}},
    {"a UTF-16 mark and one byte", BeMark + "a", {}},

    // Strict UTF-8: one bad sequence anywhere empties the whole text.
    {"UTF-8, byte FF at the end", Utf8Mark + SampleAscii + "\xFF", {}},
    {"UTF-8, lone continuation byte in a cell", Utf8Mark + ".a\tb\x80" "c\td\r\n.e\tf\tg", {}},
    {"UTF-8, sequence cut short at the end", Utf8Mark + SampleAscii + "\xE2\x82", {}},
    {"UTF-8, overlong slash", Utf8Mark + ".a\tb\xC0\xAF" "c\td", {}},
    {"UTF-8, bad sequence in the last of many lines",
     Utf8Mark + SampleAscii + "\r\n.x\ty\tz\xC3", {}},

    // Without a mark: the ANSI code page, nothing guessed from the content.
    {"unmarked UTF-16 LE ends at its first zero byte", Utf16(SampleText, false), {}},
    {"unmarked UTF-16 BE ends at its first zero byte", Utf16(SampleText, true), {}},
    {"unmarked UTF-8 is read as cp1252", ".caf\xC3\xA9\ttext/x\tcaf\xC3\xA9",
     {{L".caf\x00C3\x00A9", L"text/x", L"caf\x00C3\x00A9"}}},
    {"cp1252 bytes above 7F", ".\x80\t\x9F/\xE9\t\x85\xFF",
     {{L".\x20AC", L"\x0178/\x00E9", L"\x2026\x00FF"}}},
    {"half a UTF-8 mark is ANSI text, nothing skipped", "\xEF\xBB.a\tb",
     {{L"\x00EF\x00BB.a", L"b", L""}}},
    {"a UTF-8 mark behind another byte is text", " " + Utf8Mark + ".a\tb",
     {{L" \x00EF\x00BB\x00BF.a", L"b", L""}}},

    // Line breaks.
    {"lone LF breaks", ".htm\ttext/html\tHTML page\n.png\timage/png\tPNG image", SampleRows},
    {"lone CR breaks", ".htm\ttext/html\tHTML page\r.png\timage/png\tPNG image", SampleRows},
    {"LF CR is two breaks, nothing of it in a line",
     ".htm\ttext/html\tHTML page\n\r.png\timage/png\tPNG image", SampleRows},
    {"a CR inside a line cuts it", ".a\tb\tc\rd\r\n.e\tf\rg\th",
     {{L".a", L"b", L"c"}, {L".e", L"f", L""}, {L"g", L"h", L""}}},
    {"CR LF after the last line adds no row", SampleAscii + "\r\n", SampleRows},
    {"LF after the last line adds no row", SampleAscii + "\n", SampleRows},
    {"CR after the last line is no part of it", ".a\tb\r", {{L".a", L"b", L""}}},
    {"empty lines give no row and leave no gap",
     "\r\n\r\n.htm\ttext/html\tHTML page\r\n\r\n\n\r.png\timage/png\tPNG image\r\n\r\n",
     SampleRows},

    // A zero character ends the text, in every encoding.
    {"zero byte in ANSI text", std::string(".a\tb\tc\0.d\te\tf\r\n.g\th", 19),
     {{L".a", L"b", L"c"}}},
    {"zero byte in UTF-8 text", Utf8Mark + std::string(".a\tb\0\r\n.c\td", 11),
     {{L".a", L"b", L""}}},
    {"zero unit in UTF-16 LE text",
     LeMark + Utf16(std::wstring(L".a\tb\r\n\0.c\td", 11), false), {{L".a", L"b", L""}}},
    {"zero unit in UTF-16 BE text",
     BeMark + Utf16(std::wstring(L".a\tb\0\t\r\n.c\td", 12), true), {{L".a", L"b", L""}}},
    {"zero byte first", std::string("\0.a\tb", 5), {}},

    // Columns.
    {"one tab: empty Name", ".a\tb", {{L".a", L"b", L""}}},
    {"second tab last: empty Name", ".a\tb\t", {{L".a", L"b", L""}}},
    {"three tabs: Name keeps the third", ".a\tb\tc\td", {{L".a", L"b", L"c\td"}}},
    {"five tabs, two of them at the end", ".a\tb\tc\t\td\t",
     {{L".a", L"b", L"c\t\td\t"}}},
    {"Name of tabs only", ".a\tb\t\t\t", {{L".a", L"b", L"\t\t"}}},
    {"rejected lines close up",
     ".1\tm1\tn1\r\n"
     "\t.2\tm2\r\n"   // leading tab: empty Ext
     ".3\t\tn3\r\n"   // first two tabs side by side: empty MimeType
     ".4 m4 n4\r\n"   // no tab
     "\r\n"           // empty line
     ".5\t\r\n"       // one tab, nothing behind it
     "\t\r\n"         // a tab only
     "\t\t\r\n"       // two tabs only
     ".6\tm6\tn6",
     {{L".1", L"m1", L"n1"}, {L".6", L"m6", L"n6"}}},
    {"stored as read: blanks, capitals, no dot, duplicates",
     " .Htm \t Text/HTML \t HTML page \r\n"
     "JPG\timage/jpeg\tJPEG\r\n"
     ".htm\tfirst\tone\r\n"
     ".htm\tsecond\ttwo\r\n"
     " \t \t ",
     {{L" .Htm ", L" Text/HTML ", L" HTML page "},
      {L"JPG", L"image/jpeg", L"JPEG"},
      {L".htm", L"first", L"one"},
      {L".htm", L"second", L"two"},
      {L" ", L" ", L" "}}},
};

class ParseMimeTextCase : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseMimeTextCase, GivesTheExpectedRows) {
    const ParseCase& c = GetParam();
    const Rows table = Parse(c.Bytes);
    EXPECT_TRUE(SameRows(c.Expected, table))
        << "expected " << Describe(c.Expected) << "\n     got " << Describe(table);
}

INSTANTIATE_TEST_SUITE_P(MimeLoader, ParseMimeTextCase, ::testing::ValuesIn(ParseCases));

TEST(MimeLoader, DecodeSkipsTheMarkAndKeepsEverythingElse) {
    EXPECT_EQ(std::wstring(L"a\tb\r\n"), Decode(Utf8Mark + "a\tb\r\n"));
    EXPECT_EQ(std::wstring(L"a\tb\r\n"), Decode(LeMark + Utf16(L"a\tb\r\n", false)));
    EXPECT_EQ(std::wstring(L"a\tb\r\n"), Decode(BeMark + Utf16(L"a\tb\r\n", true)));
    // A second mark is text: only the first bytes decide.
    EXPECT_EQ(std::wstring(L"\xFEFF" L"a"), Decode(Utf8Mark + Utf8Mark + "a"));
    EXPECT_EQ(std::wstring(L"\xFEFF" L"a"), Decode(LeMark + Utf16(L"\xFEFF" L"a", false)));
    // FF FE read big-endian would be the other way round.
    EXPECT_EQ(std::wstring(L"\x0102"), Decode(LeMark + "\x02\x01"));
    EXPECT_EQ(std::wstring(L"\x0102"), Decode(BeMark + "\x01\x02"));
}

TEST(MimeLoader, DecodeUsesTheCodePageItIsGiven) {
    // C6 is "Æ" in 1252 and "Ж" in 1251; 80 is "€" and "Ђ".
    EXPECT_EQ(std::wstring(L"\x00C6\x20AC"), Decode("\xC6\x80", 1252));
    EXPECT_EQ(std::wstring(L"\x0416\x0402"), Decode("\xC6\x80", 1251));
    // A mark overrides the code page.
    EXPECT_EQ(std::wstring(L"\x00C6"), Decode(Utf8Mark + "\xC3\x86", 1251));
}

TEST(MimeLoader, DecodeAcceptsEveryByteWithoutAMark) {
    // Every byte value but zero, in one unmarked text: cp1252 converts them
    // all, one unit each, and nothing makes the text empty.
    std::string bytes;
    for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
    bytes[0] = 'x';  // not EF BB BF, FF FE or FE FF at the start
    const std::wstring text = Decode(bytes);
    ASSERT_EQ(bytes.size(), text.size());
    EXPECT_EQ(L'x', text[0]);
    EXPECT_EQ(L'\x20AC', text[0x80 - 1]);
    EXPECT_EQ(L'\x00FF', text[0xFF - 1]);
}

TEST(MimeLoader, ParseReplacesWhatTheTableHeld) {
    Rows table = {{L".old", L"old/type", L"old"}, {L".x", L"y", L"z"}};
    const std::string bytes = ".new\tnew/type\tnew";
    ParseMimeText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 1252,
                  table);
    EXPECT_TRUE(SameRows({{L".new", L"new/type", L"new"}}, table)) << Describe(table);

    FillMimeRows(L"", table);
    EXPECT_TRUE(table.empty()) << Describe(table);
}

TEST(MimeLoader, FillGivesTheLastLineARowWithoutABreakBehindIt) {
    Rows table;
    FillMimeRows(L".a\tb\tc\r\n.d\te\tf", table);
    EXPECT_TRUE(SameRows({{L".a", L"b", L"c"}, {L".d", L"e", L"f"}}, table)) << Describe(table);
}

// The look-up, over a MimeList that the test sets up and puts back.
class FindMimeRowTest : public ::testing::Test {
protected:
    void SetUp() override { Saved.swap(MimeList); }
    void TearDown() override { Saved.swap(MimeList); }
    Rows Saved;
};

TEST_F(FindMimeRowTest, FirstExactlyEqualRowWins) {
    MimeList = {
        {L"", L"", L""},  // entries a loading that failed midway leaves
        {L"", L"", L""},
        {L".htm", L"text/html", L"first htm"},
        {L".html", L"text/html", L"html"},
        {L".HTM", L"upper/type", L"upper"},
        {L".htm", L"later/type", L"later htm"},
        {L".*", L"any/type", L"star"},
    };
    struct Case {
        const wchar_t* Ext;
        bool Found;
        const wchar_t* MimeType;
        const wchar_t* Name;
    };
    const Case cases[] = {
        {L".htm", true, L"text/html", L"first htm"},
        {L".html", true, L"text/html", L"html"},
        {L".HTM", true, L"upper/type", L"upper"},
        {L".*", true, L"any/type", L"star"},
        // The empty extension meets the empty entries, and only it does.
        {L"", true, L"", L""},
        {L".Htm", false, L"keep type", L"keep name"},
        {L".ht", false, L"keep type", L"keep name"},
        {L".htmx", false, L"keep type", L"keep name"},
        {L"htm", false, L"keep type", L"keep name"},
        {L".htm ", false, L"keep type", L"keep name"},
        {L".", false, L"keep type", L"keep name"},
        {L".xyz", false, L"keep type", L"keep name"},
    };
    for (const Case& c : cases) {
        std::wstring mimeType = L"keep type", name = L"keep name";
        EXPECT_EQ(c.Found, FindMimeRow(c.Ext, mimeType, name)) << Narrow(c.Ext);
        EXPECT_EQ(std::wstring(c.MimeType), mimeType) << Narrow(c.Ext);
        EXPECT_EQ(std::wstring(c.Name), name) << Narrow(c.Ext);
    }
    EXPECT_EQ(7u, MimeList.size());  // the look-up never changes the table
}

TEST_F(FindMimeRowTest, ExtensionWithAZeroUnitIsComparedWhole) {
    MimeList = {{L".a", L"a/type", L"a"}};
    std::wstring mimeType, name;
    EXPECT_FALSE(FindMimeRow(std::wstring(L".a\0b", 4), mimeType, name));
    EXPECT_TRUE(mimeType.empty());
}

TEST_F(FindMimeRowTest, EmptyTableFindsNothing) {
    MimeList.clear();
    for (const wchar_t* ext : {L"", L".", L".htm"}) {
        std::wstring mimeType = L"keep type", name = L"keep name";
        EXPECT_FALSE(FindMimeRow(ext, mimeType, name)) << Narrow(ext);
        EXPECT_EQ(L"keep type", mimeType);
        EXPECT_EQ(L"keep name", name);
    }
}

// The loading itself, from a plug-in file mapped as resources only, so that
// its own start-up does not run; the test's globals are put back afterwards.
class LoadMimeTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SavedModule = PluginModule;
        SavedCodePage = AnsiCodePage;
        SavedList.swap(MimeList);
        AnsiCodePage = 1252;
    }
    void TearDown() override {
        PluginModule = SavedModule;
        AnsiCodePage = SavedCodePage;
        SavedList.swap(MimeList);
        if (Mapped) FreeLibrary(Mapped);
    }
    void MapAsPluginModule(const std::wstring& Path) {
        Mapped = LoadLibraryExW(Path.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(nullptr, Mapped) << Narrow(Path);
        PluginModule = Mapped;
    }
    HMODULE SavedModule = nullptr;
    UINT SavedCodePage = 0;
    Rows SavedList;
    HMODULE Mapped = nullptr;
};

TEST_F(LoadMimeTypesTest, FillsMimeListFromTheResource) {
    MapAsPluginModule(PluginPath());
    MimeList = {{L".stale", L"stale/type", L"stale"}};
    LoadMimeTypes();

    const TableResource resource = ReadTableResource(PluginPath());
    ASSERT_TRUE(resource.Found);
    const Rows expected = Parse(std::string(resource.Bytes.begin(), resource.Bytes.end()));
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(SameRows(expected, MimeList)) << Describe(MimeList);
}

TEST_F(LoadMimeTypesTest, MissingResourceThrowsBeforeStoringAnything) {
    MapAsPluginModule(NoTablePluginPath());
    MimeList = {{L".stale", L"stale/type", L"stale"}};
    try {
        LoadMimeTypes();
        ADD_FAILURE() << "no error for a missing resource";
    } catch (const std::exception& error) {
        EXPECT_STREQ("Resource MIMETYPES not found", error.what());
    }
    EXPECT_TRUE(MimeList.empty()) << Describe(MimeList);
}

TEST_F(LoadMimeTypesTest, ModuleWithoutResourcesThrows) {
    PluginModule = GetModuleHandleW(nullptr);  // the test program has no table
    EXPECT_THROW(LoadMimeTypes(), std::exception);
    EXPECT_TRUE(MimeList.empty());
}

}  // namespace
