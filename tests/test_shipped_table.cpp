// The MIME table as the plug-in ships it: the resource's bytes in each built
// file, the rows they give, and what the loaded plug-in answers from them.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "fixtures.h"
#include "host.h"
#include "mimetable.h"
#include "table_resource.h"

namespace {

using Rows = std::vector<TMIME_Full_Info>;

// The index in this array is the zero-based row number that the tests quote, so an entry added or
// dropped shifts the numbers of the rows after it in the other lists too. The stated size must
// match the entries: a shorter list would still compile and leave null pointers at its end, which
// the comparison by std::wstring cannot take.
const wchar_t* const ShippedExtensions[266] = {
    // Block 1, rows 0-73.
    L".3g2", L".3gp", L".7z", L".aac", L".abw", L".arc", L".avi", L".azw", L".bin", L".bmp",
    L".bz", L".bz2", L".csh", L".css", L".csv", L".doc", L".docx", L".eot", L".epub", L".gif",
    L".gz", L".htm", L".html", L".ico", L".ics", L".jar", L".jpg", L".jpeg", L".js", L".json",
    L".jsonld", L".mid", L".midi", L".mjs", L".mp3", L".mpeg", L".mpkg", L".odp", L".ods", L".odt",
    L".oga", L".ogv", L".ogx", L".opus", L".otf", L".pdf", L".php", L".png", L".ppt", L".pptx",
    L".rar", L".rtf", L".sh", L".svg", L".swf", L".tar", L".tif", L".tiff", L".ts", L".ttf",
    L".txt", L".vsd", L".wav", L".weba", L".webm", L".webp", L".woff", L".woff2", L".xhtml", L".xls",
    L".xlsx", L".xml", L".xul", L".zip",
    // Block 2, rows 74-265.
    L".evy", L".fif", L".spl", L".hta", L".acx", L".hqx", L".doc", L".dot", L".*", L".bin",
    L".class", L".dms", L".exe", L".lha", L".lzh", L".oda", L".axs", L".pdf", L".prf", L".p10",
    L".crl", L".ai", L".eps", L".ps", L".rtf", L".setpay", L".setreg", L".xla", L".xlc", L".xlm",
    L".xls", L".xlt", L".xlw", L".msg", L".sst", L".cat", L".stl", L".pot", L".pps", L".ppt",
    L".mpp", L".wcm", L".wdb", L".wks", L".wps", L".hlp", L".bcpio", L".cdf", L".z", L".tgz",
    L".cpio", L".csh", L".dcr", L".dir", L".dxr", L".dvi", L".gtar", L".gz", L".hdf", L".ins",
    L".isp", L".iii", L".js", L".latex", L".mdb", L".crd", L".clp", L".dll", L".m13", L".m14",
    L".mvb", L".wmf", L".mny", L".pub", L".scd", L".trm", L".wri", L".cdf", L".nc", L".pma",
    L".pmc", L".pml", L".pmr", L".pmw", L".p12", L".pfx", L".p7b", L".spc", L".p7r", L".p7c",
    L".p7m", L".p7s", L".sh", L".shar", L".swf", L".sit", L".sv4cpio", L".sv4crc", L".tar", L".tcl",
    L".tex", L".texi", L".texinfo", L".roff", L".t", L".tr", L".man", L".me", L".ms", L".ustar",
    L".src", L".cer", L".crt", L".der", L".pko", L".zip", L".au", L".snd", L".mid", L".rmi",
    L".mp3", L".aif", L".aifc", L".aiff", L".m3u", L".ra", L".ram", L".wav", L".bmp", L".cod",
    L".gif", L".ief", L".jpe", L".jpeg", L".jpg", L".jfif", L".svg", L".tif", L".tiff", L".ras",
    L".cmx", L".ico", L".pnm", L".pbm", L".pgm", L".ppm", L".rgb", L".xbm", L".xpm", L".xwd",
    L".mht", L".mhtml", L".nws", L".css", L".323", L".htm", L".html", L".stm", L".uls", L".bas",
    L".c", L".h", L".txt", L".rtx", L".sct", L".tsv", L".htt", L".htc", L".etx", L".vcf",
    L".mp2", L".mpa", L".mpe", L".mpeg", L".mpg", L".mpv2", L".mp4", L".mov", L".qt", L".lsf",
    L".lsx", L".asf", L".asr", L".asx", L".avi", L".movie", L".flr", L".vrml", L".wrl", L".wrz",
    L".xaf", L".xof",
};

// Row is a zero-based index into the parsed rows and is used without a range check of its own, so
// it must stay below 266. The other three are the cells expected there.
struct WholeRow {
    int Row;
    const wchar_t* Ext;
    const wchar_t* MimeType;
    const wchar_t* Name;
};

// The extensions with two rows: the row that answers and the later one.
struct DoubledExtension {
    // Both carry the same Ext, and Answers has the smaller Row. The tests rely on that order,
    // since they compare the pair with row numbers collected in ascending order.
    WholeRow Answers, Later;
};

// The list has to be complete, as it is compared as a whole with the repeats found in the table.
// Its 31 entries account for the difference between 266 rows and 235 distinct extensions. Where
// both rows give the same type, as for ".bmp", the Name alone tells which row answered.
const DoubledExtension DoubledExtensions[] = {
    {{6, L".avi", L"video/x-msvideo", L"AVI: Audio Video Interleave"},
     {258, L".avi", L"video/x-msvideo", L"audio video interleave file"}},
    {{8, L".bin", L"application/octet-stream", L"Any kind of binary data"},
     {83, L".bin", L"application/octet-stream", L"binary disk image"}},
    {{9, L".bmp", L"image/bmp", L"Windows OS/2 Bitmap Graphics"},
     {202, L".bmp", L"image/bmp", L"Bitmap"}},
    {{12, L".csh", L"application/x-csh", L"C-Shell script"},
     {125, L".csh", L"application/x-csh", L"Photoshop custom shapes file"}},
    {{13, L".css", L"text/css", L"Cascading Style Sheets (CSS)"},
     {227, L".css", L"text/css", L"Cascading Style Sheet"}},
    {{15, L".doc", L"application/msword", L"Microsoft Word"},
     {80, L".doc", L"application/msword", L"Word document"}},
    {{19, L".gif", L"image/gif", L"Graphics Interchange Format (GIF)"},
     {204, L".gif", L"image/gif", L"graphic interchange format"}},
    {{20, L".gz", L"application/gzip", L"GZip Compressed Archive"},
     {131, L".gz", L"application/x-gzip", L"Gnu zipped archive"}},
    {{21, L".htm", L"text/html", L"HyperText Markup Language (HTML)"},
     {229, L".htm", L"text/html", L"HTML file"}},
    {{22, L".html", L"text/html", L"HyperText Markup Language (HTML)"},
     {230, L".html", L"text/html", L"HTML file"}},
    {{23, L".ico", L"image/vnd.microsoft.icon", L"Icon format"},
     {215, L".ico", L"image/x-icon", L"icon"}},
    {{26, L".jpg", L"image/jpeg", L"JPEG images"}, {208, L".jpg", L"image/jpeg", L"JPEG image"}},
    {{27, L".jpeg", L"image/jpeg", L"JPEG images"},
     {207, L".jpeg", L"image/jpeg", L"JPEG image"}},
    {{28, L".js", L"text/javascript", L"JavaScript"},
     {136, L".js", L"application/x-javascript", L"JavaScript file"}},
    {{31, L".mid", L"audio/midi audio/x-midi", L"Musical Instrument Digital Interface (MIDI)"},
     {192, L".mid", L"audio/mid", L"midi file"}},
    {{34, L".mp3", L"audio/mpeg", L"MP3 audio"}, {194, L".mp3", L"audio/mpeg", L"MP3 file"}},
    {{35, L".mpeg", L"video/mpeg", L"MPEG Video"},
     {247, L".mpeg", L"video/mpeg", L"MPEG movie file"}},
    {{45, L".pdf", L"application/pdf", L"Adobe Portable Document Format (PDF)"},
     {91, L".pdf", L"application/pdf", L"Acrobat file"}},
    {{48, L".ppt", L"application/vnd.ms-powerpoint", L"Microsoft PowerPoint"},
     {113, L".ppt", L"application/vnd.ms-powerpoint", L"PowerPoint presentation"}},
    {{51, L".rtf", L"application/rtf", L"Rich Text Format (RTF)"},
     {98, L".rtf", L"application/rtf", L"rich text format file"}},
    {{52, L".sh", L"application/x-sh", L"Bourne shell script"},
     {166, L".sh", L"application/x-sh", L"Bash shell script"}},
    {{53, L".svg", L"image/svg+xml", L"Scalable Vector Graphics (SVG)"},
     {210, L".svg", L"image/svg+xml", L"scalable vector graphic"}},
    {{54, L".swf", L"application/x-shockwave-flash",
      L"Small web format (SWF) or Adobe Flash document"},
     {168, L".swf", L"application/x-shockwave-flash", L"Flash file"}},
    {{55, L".tar", L"application/x-tar", L"Tape Archive (TAR)"},
     {172, L".tar", L"application/x-tar", L"consolidated Unix file archive"}},
    {{56, L".tif", L"image/tiff", L"Tagged Image File Format (TIFF)"},
     {211, L".tif", L"image/tiff", L"TIF image"}},
    {{57, L".tiff", L"image/tiff", L"Tagged Image File Format (TIFF)"},
     {212, L".tiff", L"image/tiff", L"TIF image"}},
    {{60, L".txt", L"text/plain", L"Text, (generally ASCII or ISO 8859-n)"},
     {236, L".txt", L"text/plain", L"text file"}},
    {{62, L".wav", L"audio/wav", L"Waveform Audio Format"},
     {201, L".wav", L"audio/x-wav", L"WAVE audio file"}},
    {{69, L".xls", L"application/vnd.ms-excel", L"Microsoft Excel"},
     {104, L".xls", L"application/vnd.ms-excel", L"Excel spreadsheet"}},
    {{73, L".zip", L"application/zip", L"ZIP archive"},
     {189, L".zip", L"application/zip", L"zipped file"}},
    {{121, L".cdf", L"application/x-cdf", L"computable document format file"},
     {151, L".cdf", L"application/x-netcdf", L"computable document format file"}},
};

// The compiler joins the two literals with nothing in between, so the blank that ends the first
// one is part of the cell. The length, 133 characters, is checked below and is also the base of
// the exact buffer size used for "data.xml"; a change of the text changes both numbers.
const wchar_t* const XmlMimeType =
    L"application/xml if not readable from casual users (RFC 3023, section 3), text/xml if "
    L"readable from casual users (RFC 3023, section 3)";

// The cells with more than one type or a remark, and other rows given whole.
const WholeRow OtherWholeRows[] = {
    {0, L".3g2", L"video/3gpp2, audio/3gpp2 if it doesn't contain video",
     L"3GPP2 audio/video container"},
    {1, L".3gp", L"video/3gpp, audio/3gpp if it doesn't contain video",
     L"3GPP audio/video container"},
    {31, L".mid", L"audio/midi audio/x-midi", L"Musical Instrument Digital Interface (MIDI)"},
    {32, L".midi", L"audio/midi audio/x-midi", L"Musical Instrument Digital Interface (MIDI)"},
    {71, L".xml", XmlMimeType, L"XML"},
    {74, L".evy", L"application/envoy", L"Corel Envoy"},
    {82, L".*", L"application/octet-stream", L"Binary file"},
    {206, L".jpe", L"image/jpeg", L"JPEG image"},
    {250, L".mp4", L"video/mp4", L"MPEG-4"},
    {265, L".xof", L"x-world/x-vrml", L"Reality Lab 3D image file"},
};

// Rows whose MimeType may hold a blank or a comma, such as "audio/midi audio/x-midi" in rows 31
// and 32. For the other rows either character counts as a second type or a remark and fails the
// cell check.
const std::set<int> MultiTypeRows = {0, 1, 31, 32, 71};

// Turns raw resource bytes into rows with the parser itself, without loading the plug-in. The code
// page is passed as a fixed number, so the expectations do not depend on a setting of the machine.
Rows ParseBytes(const std::vector<unsigned char>& Bytes) {
    Rows table;
    ParseMimeText(Bytes.data(), Bytes.size(), 1252, table);
    return table;
}

// Every built plug-in file that carries the table: this width's, and the
// other width's where it is built beside it.
std::vector<std::wstring> PluginFiles() {
    // The file of this width comes first and is there in every case, so a loop over the result
    // runs at least once. An empty path stands for a width that was not built and is left out.
    std::vector<std::wstring> files = {PluginPath()};
    const std::wstring other = OtherWidthPluginPath();
    if (!other.empty()) files.push_back(other);
    return files;
}

// Comparing the bytes of both widths here lets the later tests that parse one file speak for the
// other as well, where both are built.
TEST(ShippedTable, EachBuiltFileCarriesOneNeutralCopyOfTheSameBytes) {
    const TableResource own = ReadTableResource(PluginPath());
    ASSERT_TRUE(own.Found);
    // The whole list is compared, so a second copy in another language fails as much as a wrong
    // language does.
    EXPECT_EQ(std::vector<WORD>{MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)}, own.Languages);
    const std::wstring other = OtherWidthPluginPath();
    // The skip comes after the checks on this width's own file, so those have run even when there
    // is nothing to compare with.
    if (other.empty()) GTEST_SKIP() << "the other width is not built beside this one";
    const TableResource theirs = ReadTableResource(other);
    ASSERT_TRUE(theirs.Found) << Narrow(other);
    EXPECT_EQ(own.Languages, theirs.Languages);
    // The comparison is made inside EXPECT_TRUE, so a failure prints the message and not the two
    // byte lists.
    EXPECT_TRUE(own.Bytes == theirs.Bytes) << "the two widths carry different tables";
}

// Confirms what the tests for a plug-in without a table rest on: the reader reports nothing found
// and no language for this build.
TEST(ShippedTable, NoTablePluginCarriesNone) {
    const TableResource none = ReadTableResource(NoTablePluginPath());
    EXPECT_FALSE(none.Found);
    EXPECT_TRUE(none.Languages.empty());
}

// Checks the text before any parsing, so that a stray byte or line end shows up here with its
// offset and not as an odd cell later.
TEST(ShippedTable, RawBytesArePlainAsciiLinesWithCrLf) {
    for (const std::wstring& file : PluginFiles()) {
        SCOPED_TRACE(Narrow(file));
        const std::vector<unsigned char> bytes = ReadTableResource(file).Bytes;
        ASSERT_GT(bytes.size(), 2u);
        // A byte order mark would put another value in front of the dot.
        EXPECT_EQ('.', bytes[0]) << "the text starts with the first Ext, no mark";

        // Starting with one empty line makes the count one more than the number of line breaks:
        // 266 breaks and no break at the end give the 267 lines expected below.
        std::vector<std::string> lines(1);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const unsigned char b = bytes[i];
            ASSERT_TRUE(b == '\t' || b == '\r' || b == '\n' || (b >= 0x20 && b < 0x7F))
                << "byte " << static_cast<int>(b) << " at offset " << i;
            // A CR must be followed by LF. The extra step over that LF means the next branch sees
            // an LF only when no CR came before it.
            if (b == '\r') {
                ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n')
                    << "CR without LF at offset " << i;
                lines.emplace_back();
                ++i;
            } else if (b == '\n') {
                // A lone LF is reported without stopping and still ends the line, so the line
                // numbers in later messages stay in step with the text.
                ADD_FAILURE() << "LF without CR at offset " << i;
                lines.emplace_back();
            } else {
                lines.back() += static_cast<char>(b);
            }
        }
        EXPECT_NE('\n', bytes.back()) << "a line break after the last line";
        // 74 rows, one empty line and 192 rows make 267 lines. The total must hold before the
        // loop, which takes the empty line by its number.
        ASSERT_EQ(267u, lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            const int number = static_cast<int>(i) + 1;
            if (number == 75) {
                EXPECT_TRUE(lines[i].empty()) << "line 75";
                continue;
            }
            size_t tabs = 0;
            // The comparison counts as 1 for a tab and 0 otherwise. Two tabs part a line into
            // exactly three cells.
            for (char c : lines[i]) tabs += c == '\t';
            EXPECT_EQ(2u, tabs) << "line " << number << ": " << lines[i];
        }
    }
}

TEST(ShippedTable, RowsHaveTheListedExtensionsInOrder) {
    for (const std::wstring& file : PluginFiles()) {
        SCOPED_TRACE(Narrow(file));
        const Rows rows = ParseBytes(ReadTableResource(file).Bytes);
        // Must stop the test on a mismatch, since the loop uses the same index for the rows and
        // for the fixed array.
        ASSERT_EQ(266u, rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(std::wstring(ShippedExtensions[i]), rows[i].Ext) << "row " << i;
    }
}

TEST(ShippedTable, RowsGivenWholeAreAsListed) {
    const Rows rows = ParseBytes(ReadTableResource(PluginPath()).Bytes);
    ASSERT_EQ(266u, rows.size());
    // Reads the row by its listed number without a check, which the size assertion above makes
    // valid. All three cells are compared, so one wrong cell does not hide another.
    auto check = [&rows](const WholeRow& expected) {
        const TMIME_Full_Info& row = rows[expected.Row];
        EXPECT_EQ(std::wstring(expected.Ext), row.Ext) << "row " << expected.Row;
        EXPECT_EQ(std::wstring(expected.MimeType), row.MimeType) << "row " << expected.Row;
        EXPECT_EQ(std::wstring(expected.Name), row.Name) << "row " << expected.Row;
    };
    for (const DoubledExtension& doubled : DoubledExtensions) {
        check(doubled.Answers);
        check(doubled.Later);
    }
    for (const WholeRow& row : OtherWholeRows) check(row);
    // Pins the number that the exact-fit test writes out by hand.
    EXPECT_EQ(133u, std::wstring(XmlMimeType).size());
}

// Rules for every row, whatever its text, so that a row edited or added later is held to the same
// form as its neighbours.
TEST(ShippedTable, CellsFollowTheTableRules) {
    const Rows rows = ParseBytes(ReadTableResource(PluginPath()).Bytes);
    ASSERT_EQ(266u, rows.size());
    auto isBlank = [](wchar_t c) { return c == L' '; };
    size_t longest = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TMIME_Full_Info& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + " " + Narrow(row.Ext));
        // Row 82 is the one Ext with a character other than a small letter or digit after the dot,
        // so it is compared whole.
        if (i == 82) {
            EXPECT_EQ(L".*", row.Ext);
        } else {
            ASSERT_GE(row.Ext.size(), 2u);
            // Eight characters with the dot, the length of ".texinfo" and ".sv4cpio".
            EXPECT_LE(row.Ext.size(), 8u);
            EXPECT_EQ(L'.', row.Ext[0]);
            for (size_t k = 1; k < row.Ext.size(); ++k) {
                const wchar_t c = row.Ext[k];
                EXPECT_TRUE((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'))
                    << "character " << k;
            }
        }
        for (const std::wstring* cell : {&row.MimeType, &row.Name}) {
            // An empty cell has to end the test here, because front() and back() on an empty
            // string are undefined.
            ASSERT_FALSE(cell->empty());
            EXPECT_FALSE(isBlank(cell->front()) || isBlank(cell->back())) << Narrow(*cell);
        }
        if (!MultiTypeRows.count(static_cast<int>(i))) {
            EXPECT_EQ(std::wstring::npos, row.MimeType.find_first_of(L" ,"))
                << "one type only: " << Narrow(row.MimeType);
        }
        // Row 71 is left out so that the final check compares it with the longest of the others
        // and not with itself.
        if (i != 71) longest = std::max(longest, row.MimeType.size());

        const std::wstring& name = row.Name;
        // True when the last word is "file". "HTML file" counts, as a blank stands before the
        // word; "profile" would not. The test for exactly four characters comes before the look at
        // the fifth from the end, which would otherwise be read outside the name.
        const bool endsInFile = name.size() >= 4 && name.compare(name.size() - 4, 4, L"file") == 0 &&
                                (name.size() == 4 || name[name.size() - 5] == L' ');
        // The two blocks word their names differently: those of block 1 do not end in the word
        // "file", and those of block 2 hold no round brackets.
        if (i < 74) {
            EXPECT_FALSE(endsInFile) << Narrow(name);
        } else {
            EXPECT_EQ(std::wstring::npos, name.find_first_of(L"()")) << Narrow(name);
        }
    }
    EXPECT_LT(longest, rows[71].MimeType.size()) << "row 71 holds the longest MimeType";
}

TEST(ShippedTable, EachBlockIsOrderedWithItsOneException) {
    const Rows rows = ParseBytes(ReadTableResource(PluginPath()).Bytes);
    ASSERT_EQ(266u, rows.size());
    // Block 1: ascending Ext, but for ".jpg" before ".jpeg".
    std::vector<size_t> breaks1;
    // The bound keeps both rows of a pair inside block 1, so the step from row 73 to row 74 is not
    // judged. The one break is at 26, where ".jpg" stands before ".jpeg" although "g" sorts after
    // "e".
    for (size_t i = 0; i + 1 < 74; ++i)
        if (!(rows[i].Ext < rows[i + 1].Ext)) breaks1.push_back(i);
    EXPECT_EQ(std::vector<size_t>{26}, breaks1);

    // Block 2: ascending MimeType, then Ext; the video/mpeg rows before
    // video/mp4.
    std::vector<size_t> breaks2;
    for (size_t i = 74; i + 1 < 266; ++i) {
        const TMIME_Full_Info &a = rows[i], &b = rows[i + 1];
        // Strictly ascending, so two neighbours with the same type and the same Ext count as a
        // break too.
        const bool ascending =
            a.MimeType < b.MimeType || (a.MimeType == b.MimeType && a.Ext < b.Ext);
        if (!ascending) breaks2.push_back(i);
    }
    // Row 249 is "video/mpeg" and row 250 "video/mp4"; "4" sorts before "e", so this pair runs
    // backwards.
    EXPECT_EQ(std::vector<size_t>{249}, breaks2);
    for (size_t i = 244; i <= 249; ++i) EXPECT_EQ(L"video/mpeg", rows[i].MimeType) << i;
    EXPECT_EQ(L".mp2", rows[244].Ext);
    EXPECT_EQ(L".mpv2", rows[249].Ext);

    // The rows of one MimeType stand together in block 2.
    std::map<std::wstring, std::vector<size_t>> byType;
    // Rows are visited in order, so each list of indexes ascends and its ends are the first and
    // last row of the type. They stand together when the span equals the count: for "video/mpeg",
    // 249 - 244 + 1 = 6 rows.
    for (size_t i = 74; i < 266; ++i) byType[rows[i].MimeType].push_back(i);
    for (const auto& entry : byType)
        EXPECT_EQ(entry.second.back() - entry.second.front() + 1, entry.second.size())
            << Narrow(entry.first);
}

TEST(ShippedTable, DoubledExtensionsAreTheListedOnes) {
    const Rows rows = ParseBytes(ReadTableResource(PluginPath()).Bytes);
    ASSERT_EQ(266u, rows.size());
    // The index lists ascend here too, so in a pair the first entry is the row that answers.
    std::map<std::wstring, std::vector<size_t>> byExt;
    for (size_t i = 0; i < rows.size(); ++i) byExt[rows[i].Ext].push_back(i);
    EXPECT_EQ(235u, byExt.size());

    std::map<std::wstring, std::vector<size_t>> doubled;
    for (const auto& entry : byExt) {
        EXPECT_LE(entry.second.size(), 2u) << Narrow(entry.first);
        if (entry.second.size() == 2) doubled.insert(entry);
    }
    // Built from the fixed list in the same shape as the map of repeats. Comparing the two maps
    // catches a repeat that is not listed, a listed one that is not there, and a wrong row number.
    std::map<std::wstring, std::vector<size_t>> expected;
    for (const DoubledExtension& d : DoubledExtensions)
        expected[d.Answers.Ext] = {static_cast<size_t>(d.Answers.Row),
                                   static_cast<size_t>(d.Later.Row)};
    EXPECT_EQ(expected, doubled);
    for (const auto& entry : doubled) {
        // Both ".cdf" rows lie in block 2. The other repeats have one row in each block, which is
        // why the earlier one comes from block 1.
        if (entry.first == L".cdf") {
            EXPECT_EQ((std::vector<size_t>{121, 151}), entry.second);
        } else {
            EXPECT_LT(entry.second[0], 74u) << Narrow(entry.first);
            EXPECT_GE(entry.second[1], 74u) << Narrow(entry.first);
        }
    }
}

// What the loaded plug-in answers for real files, fields 2 and 3.
class ShippedAnswers : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so each one has its own PluginDll and
    // its own folder.
    ShippedAnswers() : Plugin(PluginPath()) {}

    // Result and text of one request with a buffer of the given size.
    int Ask(const std::wstring& File, int Field, std::wstring& Value, int Size = 1024) {
        // Size is in bytes and goes to both the buffer and the request. A new prefilled buffer for
        // each request keeps an earlier answer from being taken for this one.
        GuardedBuffer buffer(Size);
        const int result = Plugin.GetValueW(File.c_str(), Field, 0, buffer.Data(), Size, 0);
        // Text is read only after result 11. For any other result Value is emptied, so the caller
        // does not compare with what a previous request left in it, and the buffer must still hold
        // its fill.
        Value = result == 11 ? buffer.Text() : std::wstring();
        if (result != 11) {
            EXPECT_TRUE(buffer.Untouched()) << Narrow(File) << " field " << Field;
        }
        return result;
    }
    // Asks the same file for field 2, the MimeType, and field 3, the Name. Checking both shows
    // that they come from one row.
    void ExpectRow(const std::wstring& FileName, const std::wstring& MimeType,
                   const std::wstring& Name) {
        const std::wstring file = Folder.AddFile(FileName);
        std::wstring value;
        EXPECT_EQ(11, Ask(file, 2, value)) << Narrow(FileName);
        EXPECT_EQ(MimeType, value) << Narrow(FileName);
        EXPECT_EQ(11, Ask(file, 3, value)) << Narrow(FileName);
        EXPECT_EQ(Name, value) << Narrow(FileName);
    }
    // Both fields must return -3. Ask also checks that the buffer was left alone.
    void ExpectEmpty(const std::wstring& FileName) {
        const std::wstring file = Folder.AddFile(FileName);
        std::wstring value;
        EXPECT_EQ(-3, Ask(file, 2, value)) << Narrow(FileName);
        EXPECT_EQ(-3, Ask(file, 3, value)) << Narrow(FileName);
    }

    // Members are destroyed in reverse order, so Folder goes before Plugin.
    PluginDll Plugin;
    TempFolder Folder;
};

// For ".js" the answer has to be row 28, "text/javascript", and not row 136,
// "application/x-javascript".
TEST_F(ShippedAnswers, DoubledExtensionsAnswerWithTheEarlierRow) {
    for (const DoubledExtension& d : DoubledExtensions)
        ExpectRow(std::wstring(L"file") + d.Answers.Ext, d.Answers.MimeType, d.Answers.Name);
}

// A row belongs in this loop only if it is the first with its Ext, since a later one would be
// answered by the earlier row. Row 31, ".mid", qualifies because its double is row 192.
TEST_F(ShippedAnswers, RowsGivenWholeAnswerWhole) {
    for (const WholeRow& row : OtherWholeRows) {
        if (row.Row == 82) continue;  // no file name holds "*"
        ExpectRow(std::wstring(L"file") + row.Ext, row.MimeType, row.Name);
    }
}

// At two bytes a unit the request gets (133 + 2) * 2 = 270 bytes, and the cell must still come
// back whole.
TEST_F(ShippedAnswers, XmlCellFitsABufferOfExactlyItsSize) {
    const std::wstring file = Folder.AddFile(L"data.xml");
    std::wstring value;
    // 133 units, the zero and the unit the copy always keeps free.
    EXPECT_EQ(11, Ask(file, 2, value, (133 + 2) * 2));
    EXPECT_EQ(std::wstring(XmlMimeType), value);
}

// With two dots the last one counts: "backup.tar.gz" answers as ".gz" and not as ".tar". In
// "dir.xml\notes.txt" the folder's ".xml" plays no part.
TEST_F(ShippedAnswers, ExtensionIsTakenFromTheNameAndLowered) {
    ExpectRow(L"PHOTO.JPG", L"image/jpeg", L"JPEG images");
    ExpectRow(L"Mixed.JpEg", L"image/jpeg", L"JPEG images");
    ExpectRow(L"backup.tar.gz", L"application/gzip", L"GZip Compressed Archive");
    ExpectRow(L"dir.xml\\notes.txt", L"text/plain", L"Text, (generally ASCII or ISO 8859-n)");
}

// An Ext must match in full. "file.mp" is shorter than ".mp3", "file.html5" is longer than
// ".html", and "file.txt.bak" is looked up as ".bak".
TEST_F(ShippedAnswers, ExtensionsNoRowCarriesGiveNoValue) {
    // Unknown, only the beginning of row extensions, a dot alone, none.
    for (const wchar_t* name : {L"file.xyz", L"file.mp", L"file.xl", L"file.jp", L"file.",
                                L"noextension", L"file.txt.bak", L"file.html5"})
        ExpectEmpty(name);
}

TEST_F(ShippedAnswers, EveryExtensionAnswersWithItsFirstRow) {
    const Rows rows = ParseBytes(ReadTableResource(PluginPath()).Bytes);
    ASSERT_EQ(266u, rows.size());
    std::set<std::wstring> seen;
    for (const TMIME_Full_Info& row : rows) {
        // The insert fails for an Ext already seen, which skips the later row of a pair. It stands
        // first in the condition so that ".*" is recorded before it is skipped: 235 extensions are
        // seen and 234 are asked for. With the two parts swapped the count below would be 234.
        if (!seen.insert(row.Ext).second || row.Ext == L".*") continue;
        ExpectRow(L"f" + row.Ext, row.MimeType, row.Name);
    }
    EXPECT_EQ(235u, seen.size());
}

}  // namespace
