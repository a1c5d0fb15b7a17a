// The value request through the DLL's export: real files and folders, keys
// of this run's own, guarded buffers, and the spy for what Wine's file
// system cannot show (links, refused attribute queries, locked targets).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "guarded_buffer.h"
#include "host.h"
#include "import_hook.h"

namespace {

// Thirty units long, a length the copy tests below count on: 64 bytes are just enough for it under
// the copy rule. Field 0 gives this text when an existing file's extension yields no usable type.
const std::wstring DefaultMime = L"application/octet-stream [def]";

// The value and its zero unit at the start of the buffer, and every byte
// behind them, and the margin in front, as the buffer was filled.
::testing::AssertionResult Holds(const GuardedBuffer& Buffer, const std::wstring& Value) {
    const std::vector<unsigned char> bytes = Buffer.Bytes();
    // Two bytes for each unit and two for the zero: "JPEG images" has 11 units, so 24 bytes are
    // checked as text and the rest as fill.
    const size_t written = (Value.size() + 1) * 2;
    // This must come before the loop, which reads bytes by index up to written.
    if (bytes.size() < written)
        return ::testing::AssertionFailure() << "buffer too small for " << Narrow(Value);
    std::wstring stored;
    // Units are put together low byte first, the order Windows uses in memory. The zero unit is
    // read as well, since written counts it.
    for (size_t i = 0; i + 1 < written; i += 2)
        stored += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    // Comparing with the zero included catches a text that runs on: if the buffer held
    // "image/jpegs" and Value were "image/jpeg", the unit in the zero's place would be "s" and the
    // comparison would fail.
    if (stored != Value + L'\0')
        return ::testing::AssertionFailure()
               << "holds \"" << Narrow(stored) << "\", not \"" << Narrow(Value) << "\"";
    for (size_t i = written; i < bytes.size(); ++i)
        if (bytes[i] != Buffer.Fill)
            return ::testing::AssertionFailure() << "byte " << i << " written behind the zero";
    if (!Buffer.MarginIntact())
        return ::testing::AssertionFailure() << "written in front of the buffer";
    return ::testing::AssertionSuccess();
}

// A request's answer, for comparing in tables; Text is empty unless 11.
struct Answer {
    // The tests meet three answers: 11 when a text was stored, -3 when the field has none or the
    // request is refused, and 0 when the caller asked for delay.
    int Result;
    std::wstring Text;
    // Tells a refusal that left the buffer alone from one that wrote something and then gave up.
    bool Untouched;
};

// Makes one request with unit index 0 in a new buffer, so no earlier answer can be mistaken for
// this one. A size below 1 needs a direct call instead, because Size also sets the size of the
// buffer made here.
Answer Ask(PluginDll& Plugin, const wchar_t* Name, int Field, int Size = 512, int Flags = 0) {
    GuardedBuffer buffer(Size);
    const int result = Plugin.GetValueW(Name, Field, 0, buffer.Data(), buffer.Size(), Flags);
    Answer answer{result, std::wstring(), buffer.Untouched()};
    // The text is read only after 11; in an untouched buffer there may be no zero unit to stop at.
    if (result == 11) {
        answer.Text = buffer.Text();
        // The expected text comes from the buffer itself, so this checks the bytes behind the zero
        // and the margin, not the wording. Callers must compare Text themselves.
        EXPECT_TRUE(Holds(buffer, answer.Text));
    }
    return answer;
}

// GoogleTest builds a new fixture object for each test, so each one has its own plugin object and
// its own folder, and files of the same name in two tests do not meet.
class ValueRequest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the plugin object outlives the folder here and any spy
    // a derived fixture adds.
    PluginDll Plugin{PluginPath()};
    TempFolder Folder;
};

// Every row of the table of results, over one folder of files and keys.
TEST_F(ValueRequest, ResultsByCase) {
    ClassesKey full(UniqueExtension(L"full"));
    // Capitals and white space at both ends are there on purpose: the expected answers
    // "text/x-full" and "full file" show that registry texts are trimmed and put in lower case.
    full.SetText(L"Content Type", L" Text/X-Full\t");
    full.SetText(L"", L"  Full FILE ");
    // Both values hold nothing but white space, so trimming leaves no text. The rows below expect
    // the same answers as for missing values: the default text for field 0 and -3 for field 1.
    ClassesKey blank(UniqueExtension(L"blank"));
    blank.SetText(L"Content Type", L"  ");
    blank.SetText(L"", L"\t\r\n");
    // A key without values, next to an extension for which no key is made at all; the two must
    // give equal answers.
    ClassesKey bare(UniqueExtension(L"bare"));
    const std::wstring noKey = UniqueExtension(L"nokey");

    const std::wstring fullFile = Folder.AddFile(L"a" + full.Ext);
    const std::wstring blankFile = Folder.AddFile(L"a" + blank.Ext);
    const std::wstring bareFile = Folder.AddFile(L"a" + bare.Ext);
    const std::wstring noKeyFile = Folder.AddFile(L"a" + noKey);
    const std::wstring noExt = Folder.AddFile(L"noext");
    const std::wstring jpg = Folder.AddFile(L"photo.jpg");
    // Folders whose names end in a known extension show that the extension alone earns no answer:
    // the name must belong to a file.
    const std::wstring folder = Folder.AddFolder(L"folder.jpg");
    const std::wstring keyFolder = Folder.AddFolder(L"folder" + full.Ext);
    const std::wstring missing = Folder.Path() + L"\\absent.jpg";
    // The key behind this extension has a description, so -3 for field 1 can only come from the
    // file being absent.
    const std::wstring missingKeyed = Folder.Path() + L"\\absent" + full.Ext;

    struct Case {
        const std::wstring* Name;  // null: a null FileName
        int Field;
        int Result;
        std::wstring Text;
    };
    const std::wstring empty;
    // Fields 0 and 1 follow the registry key of the extension, fields 2 and 3 the plugin's own
    // rows. That is why fullFile, whose extension has a key but no row, gets -3 for 2 and 3, while
    // the file without an extension still gets the default type for 0.
    const Case cases[] = {
        {&fullFile, 0, 11, L"text/x-full"},
        {&fullFile, 1, 11, L"full file"},
        {&fullFile, 2, -3, L""},
        {&fullFile, 3, -3, L""},
        {&blankFile, 0, 11, DefaultMime},
        {&blankFile, 1, -3, L""},
        {&bareFile, 0, 11, DefaultMime},
        {&bareFile, 1, -3, L""},
        {&noKeyFile, 0, 11, DefaultMime},
        {&noKeyFile, 1, -3, L""},
        {&noExt, 0, 11, DefaultMime},
        {&noExt, 1, -3, L""},
        {&noExt, 2, -3, L""},
        {&noExt, 3, -3, L""},
        {&jpg, 2, 11, L"image/jpeg"},
        {&jpg, 3, 11, L"JPEG images"},
        {&folder, 0, -3, L""},
        {&folder, 1, -3, L""},
        {&folder, 2, -3, L""},
        {&folder, 3, -3, L""},
        {&keyFolder, 0, -3, L""},
        {&keyFolder, 1, -3, L""},
        {&missing, 0, -3, L""},
        {&missing, 2, -3, L""},
        {&missing, 3, -3, L""},
        {&missingKeyed, 1, -3, L""},
        {&empty, 0, -3, L""},
        {&empty, 2, -3, L""},
        {nullptr, 0, -3, L""},
        {nullptr, 3, -3, L""},
        {&fullFile, 4, -3, L""},
        {&fullFile, -1, -3, L""},
        {&fullFile, INT_MIN, -3, L""},
        {&fullFile, INT_MAX, -3, L""},
        {&jpg, 4, -3, L""},
        {&jpg, -2, -3, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.Name ? Narrow(*c.Name) : std::string("<null>")) + ", field " +
                     std::to_string(c.Field));
        // The null must be passed on as it is, since a null name is one of the cases.
        const Answer answer = Ask(Plugin, c.Name ? c.Name->c_str() : nullptr, c.Field);
        EXPECT_EQ(c.Result, answer.Result);
        EXPECT_EQ(Narrow(c.Text), Narrow(answer.Text));
        if (c.Result != 11) {
            EXPECT_TRUE(answer.Untouched);
        }
    }
    // Field 0 answers for any existing file, whatever its extension.
    EXPECT_EQ(11, Ask(Plugin, jpg.c_str(), 0).Result);
}

TEST_F(ValueRequest, DelayIfSlowAnswersAtOnceWithoutTouchingTheBuffer) {
    const std::wstring jpg = Folder.AddFile(L"photo.jpg");
    const std::wstring missing = Folder.Path() + L"\\absent.jpg";
    // All four have the lowest bit set, whatever the others are: 3 is binary 11, -1 has every bit
    // set, and INT_MIN + 1 is 0x80000001. Testing for flags == 1 would miss three of them.
    for (int flags : {1, -1, 3, INT_MIN + 1}) {
        for (const std::wstring* name : {&jpg, &missing}) {
            // Fields 99 and -1 would give -3 in an ordinary request. Getting 0 shows that the flag
            // is looked at before the field, just as the absent file shows that it is looked at
            // before the name.
            for (int field : {0, 3, 99, -1}) {
                SCOPED_TRACE(Narrow(*name) + ", field " + std::to_string(field) + ", flags " +
                             std::to_string(flags));
                const Answer answer = Ask(Plugin, name->c_str(), field, 512, flags);
                EXPECT_EQ(0, answer.Result);
                EXPECT_TRUE(answer.Untouched);
            }
        }
        // A null name, a null buffer and size 0 would each be refused without the flag, so the
        // delay answer must come ahead of the checks on the arguments.
        EXPECT_EQ(0, Plugin.GetValueW(nullptr, 0, 0, nullptr, 0, flags));
    }
    // Only bit value 1 delays: the others make an ordinary request.
    for (int flags : {2, 4, INT_MIN, ~1}) {
        const Answer answer = Ask(Plugin, jpg.c_str(), 3, 512, flags);
        EXPECT_EQ(11, answer.Result) << "flags " << flags;
        EXPECT_EQ(L"JPEG images", answer.Text);
    }
}

TEST_F(ValueRequest, DelayedRequestMakesNoCallAtAll) {
    const std::wstring jpg = Folder.AddFile(L"photo.jpg");
    PluginSpy spy(Plugin.Module, SpyAll);
    for (int field : {0, 1, 2, 3, 99}) {
        GuardedBuffer buffer(64);
        EXPECT_EQ(0, Plugin.GetValueW(jpg.c_str(), field, 0, buffer.Data(), buffer.Size(), 1));
        EXPECT_TRUE(buffer.Untouched());
    }
    // Not even a lock may be entered here: a caller asking for delay must not wait behind another
    // thread's slow request.
    EXPECT_TRUE(spy.Log().Order.empty());
    // The spy does see an ordinary request.
    EXPECT_EQ(11, Ask(Plugin, jpg.c_str(), 0).Result);
    // Guards the check above: if the hooks were not in place, the log would be empty for any
    // request and the test would prove nothing.
    EXPECT_FALSE(spy.Log().Order.empty());
}

TEST_F(ValueRequest, CapitalsInTheExtensionGiveTheSameAnswers) {
    ClassesKey key(UniqueExtension(L"capext"));
    key.SetText(L"Content Type", L"text/x-capext");
    key.SetText(L"", L"Cap Ext");
    std::wstring upperExt = key.Ext;
    // Subtracting 0x20 turns "a" (0x61) into "A" (0x41). The dot and any digits fall outside the
    // range and stay as they are.
    for (wchar_t& unit : upperExt)
        if (unit >= L'a' && unit <= L'z') unit = static_cast<wchar_t>(unit - 0x20);
    const std::vector<std::wstring> jpgs = {Folder.AddFile(L"a.JPG"), Folder.AddFile(L"b.Jpg"),
                                            Folder.AddFile(L"c.jpg")};
    const std::vector<std::wstring> keyed = {Folder.AddFile(L"a" + upperExt),
                                             Folder.AddFile(L"b" + key.Ext)};
    for (int field = 0; field <= 3; ++field) {
        for (const auto* group : {&jpgs, &keyed}) {
            // The first name of each group sets the answer the others must match, so the .jpg
            // answers of fields 0 and 1 need not be known here.
            const Answer first = Ask(Plugin, (*group)[0].c_str(), field);
            for (const std::wstring& name : *group) {
                const Answer answer = Ask(Plugin, name.c_str(), field);
                EXPECT_EQ(first.Result, answer.Result) << Narrow(name) << " field " << field;
                EXPECT_EQ(first.Text, answer.Text) << Narrow(name) << " field " << field;
            }
        }
    }
    // Equal answers alone could also mean that every name failed alike, so the texts themselves
    // are compared once for each source.
    EXPECT_EQ(L"JPEG images", Ask(Plugin, jpgs[0].c_str(), 3).Text);
    EXPECT_EQ(L"text/x-capext", Ask(Plugin, keyed[0].c_str(), 0).Text);
    EXPECT_EQ(L"cap ext", Ask(Plugin, keyed[0].c_str(), 1).Text);
}

TEST_F(ValueRequest, BackslashEndsTheScanBeforeTheDot) {
    // A file README inside a folder x.<ext> has no extension; the key of the
    // folder's "extension" and a subkey "readme" under it must stay unread.
    ClassesKey parent(UniqueExtension(L"dir"));
    parent.SetText(L"Content Type", L"text/x-wrong-parent");
    // The backslash makes this a subkey of the parent key: it is the key that would be opened if
    // the scan ran past the backslash and took ".<ext>\readme" as the extension.
    ClassesKey child(parent.Ext + L"\\readme");
    child.SetText(L"Content Type", L"text/x-wrong-child");
    child.SetText(L"", L"wrong");
    const std::wstring readme = Folder.AddFile(L"x" + parent.Ext + L"\\README");
    // The same trap for the plugin's own rows: a scan that went on to the folder's dot and cut the
    // name there would find .jpg.
    const std::wstring inJpgFolder = Folder.AddFile(L"x.jpg\\README");
    for (const std::wstring* name : {&readme, &inJpgFolder}) {
        SCOPED_TRACE(Narrow(*name));
        // The default text, rather than either wrong one, shows that neither key was read.
        EXPECT_EQ(DefaultMime, Ask(Plugin, name->c_str(), 0).Text);
        for (int field : {1, 2, 3}) EXPECT_EQ(-3, Ask(Plugin, name->c_str(), field).Result);
    }
}

TEST_F(ValueRequest, SlashDoesNotEndTheScan) {
    // Windows takes "/" as a separator, so "x.<ext>/README" names the file
    // README in the folder x.<ext>; its extension is ".<ext>/readme".
    ClassesKey key(UniqueExtension(L"sl") + L"/readme");
    key.SetText(L"Content Type", L"Text/X-Slash");
    key.SetText(L"", L"Slash File");
    // The part before the slash, with its dot, names the folder: from a key ".abc/readme" the stem
    // is ".abc" and the folder "x.abc".
    const std::wstring stem = key.Ext.substr(0, key.Ext.find(L'/'));
    Folder.AddFile(L"x" + stem + L"\\README");
    const std::wstring name = Folder.Path() + L"\\x" + stem + L"/README";
    // If the system did not resolve the mixed separators, the requests below would fail for want
    // of a file and say nothing about the extension, so the test stops here.
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(name.c_str()));
    EXPECT_EQ(L"text/x-slash", Ask(Plugin, name.c_str(), 0).Text);
    EXPECT_EQ(L"slash file", Ask(Plugin, name.c_str(), 1).Text);
    // A "/" before the dot is ordinary too: the extension is ".jpg".
    Folder.AddFile(L"sub\\photo.jpg");
    const std::wstring slashed = Folder.Path() + L"\\sub/photo.jpg";
    // Seen from the end, the dot comes before the slash, so the scan is over before it could meet
    // the separator.
    EXPECT_EQ(L"image/jpeg", Ask(Plugin, slashed.c_str(), 2).Text);
}

TEST_F(ValueRequest, TrailingDotAndDotFiles) {
    ClassesKey profile(UniqueExtension(L"prof"));
    profile.SetText(L"Content Type", L"text/x-profile");
    // The dot stands right behind the backslash. It still starts an extension, although no name is
    // left in front of it.
    const std::wstring dotFile = Folder.AddFile(profile.Ext);  // the whole name is ".cvprof..."
    EXPECT_EQ(L"text/x-profile", Ask(Plugin, dotFile.c_str(), 0).Text);

    // Windows drops the trailing dot when it looks the file up, but the
    // extension of "photo.jpg." is "." and matches no row.
    Folder.AddFile(L"photo.jpg");
    const std::wstring dotted = Folder.Path() + L"\\photo.jpg.";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dotted.c_str()));
    // The file counts as existing, so the -3 of fields 2 and 3 below comes from the extension "."
    // and not from a failed lookup.
    EXPECT_EQ(11, Ask(Plugin, dotted.c_str(), 0).Result);
    EXPECT_EQ(-3, Ask(Plugin, dotted.c_str(), 2).Result);
    EXPECT_EQ(-3, Ask(Plugin, dotted.c_str(), 3).Result);
}

TEST_F(ValueRequest, CopyRuleInGuardedBuffers) {
    // Field 0 of a name without extension: the 30 units of the default text.
    const std::wstring noExt = Folder.AddFile(L"noext");
    struct Case {
        int Size;
        std::wstring Expected;
    };
    // At most Size / 2 - 2 units are copied, with the division rounding down, and a zero follows.
    // Size 20 gives 10 - 2 = 8 units, "applicat", and 18 bytes written; size 63 gives 31 - 2 = 29,
    // one short of the whole text. Sizes 4 and 5 give 0 units, which is still an answer of 11 with
    // only the zero stored.
    const Case cases[] = {
        {4, L""},
        {5, L""},
        {6, L"a"},
        {7, L"a"},
        {8, L"ap"},
        {20, L"applicat"},
        {64, DefaultMime},                  // bound 30: copied whole, last unit free
        {65, DefaultMime},                  // the last three bytes stay free
        {62, DefaultMime.substr(0, 29)},    // one unit over the bound
        {63, DefaultMime.substr(0, 29)},
        {1024, DefaultMime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.Size));
        GuardedBuffer buffer(c.Size);
        EXPECT_EQ(11, Plugin.GetValueW(noExt.c_str(), 0, 0, buffer.Data(), c.Size, 0));
        EXPECT_TRUE(Holds(buffer, c.Expected));
    }
    // A buffer too small for the rule's bound gets nothing.
    for (int size : {3, 2, 1, 0, -1, -4, INT_MIN}) {
        // A buffer cannot have a negative size, so it is made empty, while the call below still
        // gets the real number.
        GuardedBuffer buffer(size > 0 ? size : 0);
        EXPECT_EQ(-3, Plugin.GetValueW(noExt.c_str(), 0, 0, buffer.Data(), size, 0))
            << "size " << size;
        EXPECT_TRUE(buffer.Untouched()) << "size " << size;
    }
    // The size alone would be ample; the null pointer is what refuses the request.
    EXPECT_EQ(-3, Plugin.GetValueW(noExt.c_str(), 0, 0, nullptr, 512, 0));
}

TEST_F(ValueRequest, RegistryValueCutAtTheExactBound) {
    ClassesKey key(UniqueExtension(L"bound"));
    const std::wstring value = L"text/x-twelve";  // 13 units
    key.SetText(L"Content Type", value);
    const std::wstring file = Folder.AddFile(L"a" + key.Ext);
    // (13 + 2) * 2 = 30 bytes is the smallest size that holds the whole value: 30 / 2 - 2 = 13.
    // Two bytes fewer give 12 units, and the last "e" is lost.
    const int exact = (static_cast<int>(value.size()) + 2) * 2;
    GuardedBuffer whole(exact);
    EXPECT_EQ(11, Plugin.GetValueW(file.c_str(), 0, 0, whole.Data(), exact, 0));
    EXPECT_TRUE(Holds(whole, value));
    GuardedBuffer cut(exact - 2);
    EXPECT_EQ(11, Plugin.GetValueW(file.c_str(), 0, 0, cut.Data(), exact - 2, 0));
    EXPECT_TRUE(Holds(cut, value.substr(0, value.size() - 1)));
}

TEST_F(ValueRequest, WorkedExampleHolidayJpg) {
    const std::wstring name = Folder.AddFile(L"Pics\\Holiday.JPG");
    GuardedBuffer big(512);
    EXPECT_EQ(11, Plugin.GetValueW(name.c_str(), 3, 0, big.Data(), 512, 0));
    EXPECT_TRUE(Holds(big, L"JPEG images"));
    // Eleven units and the zero make 12 * 2 = 24 bytes. The count comes out right only if the fill
    // value is none of the bytes written, the zero bytes included.
    EXPECT_EQ(24u, big.ChangedBytes());

    GuardedBuffer small(20);
    // 20 / 2 - 2 = 8 units, so the text is cut within a word and the answer is still 11: the
    // caller gets no sign of the cut.
    EXPECT_EQ(11, Plugin.GetValueW(name.c_str(), 3, 0, small.Data(), 20, 0));
    EXPECT_TRUE(Holds(small, L"JPEG ima"));  // 18 bytes, the last two untouched

    EXPECT_EQ(L"image/jpeg", Ask(Plugin, name.c_str(), 2).Text);
    const Answer delayed = Ask(Plugin, name.c_str(), 3, 512, 1);
    EXPECT_EQ(0, delayed.Result);
    EXPECT_TRUE(delayed.Untouched);
}

TEST_F(ValueRequest, UnitIndexIsNotRead) {
    const std::wstring name = Folder.AddFile(L"photo.jpg");
    // Negative and extreme values are among them, so an index into a list of units or a range
    // check on this argument would show up as a different answer.
    for (int unit : {0, 1, -1, 99, INT_MIN, INT_MAX}) {
        GuardedBuffer buffer(64);
        EXPECT_EQ(11, Plugin.GetValueW(name.c_str(), 3, unit, buffer.Data(), 64, 0));
        EXPECT_TRUE(Holds(buffer, L"JPEG images")) << "unit " << unit;
    }
}

TEST_F(ValueRequest, FileHeldOpenWithoutSharingStillCounts) {
    const std::wstring name = Folder.AddFile(L"locked.jpg");
    // Share mode 0 refuses other opens for reading or writing while this handle lives. An
    // existence test that opened the file would therefore fail here.
    HANDLE held = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    // The attribute query needs no share of the file.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(name.c_str()));
    EXPECT_EQ(L"JPEG images", Ask(Plugin, name.c_str(), 3).Text);
    // Closed before the folder object goes away, since a file held without sharing cannot be
    // deleted.
    CloseHandle(held);
}

// A plain TEST, because the fixture would load the usual plugin and this one needs a different
// module.
TEST(ValueRequestNoTable, RegistryFieldsStillAnswer) {
    PluginDll plugin(NoTablePluginPath());
    TempFolder folder;
    ClassesKey key(UniqueExtension(L"notab"));
    key.SetText(L"Content Type", L"text/x-notab");
    key.SetText(L"", L"No Table");
    const std::wstring keyed = folder.AddFile(L"a" + key.Ext);
    const std::wstring jpg = folder.AddFile(L"a.jpg");
    EXPECT_EQ(L"text/x-notab", Ask(plugin, keyed.c_str(), 0).Text);
    EXPECT_EQ(L"no table", Ask(plugin, keyed.c_str(), 1).Text);
    // The same extension gives "image/jpeg" and "JPEG images" with the usual plugin. Here no row
    // answers, and that must be a clean -3 while the registry fields go on working.
    for (int field : {2, 3}) {
        const Answer answer = Ask(plugin, jpg.c_str(), field);
        EXPECT_EQ(-3, answer.Result);
        EXPECT_TRUE(answer.Untouched);
    }
}

TEST_F(ValueRequest, SymbolicLinksWhereTheSystemMakesThem) {
    const std::wstring target = Folder.AddFile(L"target.jpg");
    const std::wstring folder = Folder.AddFolder(L"dir.jpg");
    const std::wstring link = Folder.Path() + L"\\link.jpg";
    const std::wstring dangling = Folder.Path() + L"\\dangling.jpg";
    const std::wstring folderLink = Folder.Path() + L"\\dirlink.jpg";
    const DWORD unprivileged = 2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // The return value is not used, because it can report success where no link was made. The
    // attributes read next decide.
    CreateSymbolicLinkW(link.c_str(), target.c_str(), unprivileged);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    // Both tests are needed: the name may not exist at all, or may exist as something other than a
    // link.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system makes no symbolic links (Wine reports success and makes "
                        "none); the spy tests cover links";
    CreateSymbolicLinkW(dangling.c_str(), (Folder.Path() + L"\\gone.jpg").c_str(), unprivileged);
    CreateSymbolicLinkW(folderLink.c_str(), folder.c_str(),
                        unprivileged | SYMBOLIC_LINK_FLAG_DIRECTORY);
    for (int field = 0; field <= 3; ++field) {
        const Answer direct = Ask(Plugin, target.c_str(), field);
        const Answer linked = Ask(Plugin, link.c_str(), field);
        EXPECT_EQ(direct.Result, linked.Result);
        EXPECT_EQ(direct.Text, linked.Text);
        // Field 0 answers for any existing file, so -3 there too means that the link itself does
        // not count as the file when its target is gone.
        EXPECT_EQ(-3, Ask(Plugin, dangling.c_str(), field).Result);
        EXPECT_EQ(-3, Ask(Plugin, folderLink.c_str(), field).Result);
    }
}

// The first allocation of at least FailFrom bytes fails while the hook is in
// place; later ones succeed, so that the run-time can still throw and
// unwind, as it can where one large request exhausts memory.
size_t FailFrom = 0;
// Keeps the failure to a single one and also serves as proof that it happened. It must be set back
// to false before each case.
bool Failed = false;
// A plain function with the C calling convention, as it takes the place of malloc itself; this is
// why its settings are globals. The hook is placed on the plugin's import, so the malloc called
// here is the real one and does not lead back into this function.
void* __cdecl ScarceMalloc(size_t Size) {
    if (Failed || Size < FailFrom) return malloc(Size);
    Failed = true;
    return nullptr;
}

TEST_F(ValueRequest, NoMemoryInsideTheLockAnswersFieldEmpty) {
    ClassesKey key(UniqueExtension(L"mem"));
    // "text/" and 80 units make 85 units, or 170 bytes, well over the threshold of 128. The short
    // texts made earlier in the request stay below it, so the failure falls on the registry value.
    const std::wstring longValue(80, L'x');
    key.SetText(L"Content Type", L"text/" + longValue);
    key.SetText(L"", L"file " + longValue);
    const std::wstring keyed = Folder.AddFile(L"a" + key.Ext);
    // Longer than a short text's inner room: the extension itself needs memory.
    const std::wstring texinfo = Folder.AddFile(L"manual.texinfo");
    PluginSpy spy(Plugin.Module, SpyRegistry | SpyLocks);
    struct {
        const std::wstring* Name;
        int Field;
        size_t FailFrom;  // 128: the registry value's text; 0: the first allocation
    } const cases[] = {{&keyed, 0, 128}, {&keyed, 1, 128}, {&keyed, 0, 0},
                       {&texinfo, 2, 0}, {&texinfo, 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(*c.Name) + ", field " + std::to_string(c.Field));
        spy.ClearLog();
        FailFrom = c.FailFrom;
        Failed = false;
        {
            // The hook lives only in this block, so the repeated request at the end of the loop
            // runs with the ordinary malloc.
            ImportHook scarce(Plugin.Module, "msvcrt.dll", "malloc",
                              reinterpret_cast<const void*>(&ScarceMalloc));
            GuardedBuffer buffer(512);
            EXPECT_EQ(-3, Plugin.GetValueW(c.Name->c_str(), c.Field, 0, buffer.Data(), 512, 0));
            EXPECT_TRUE(buffer.Untouched());
        }
        // Without this, a -3 with some other cause would pass for the answer to a lack of memory.
        EXPECT_TRUE(Failed);
        const SpyLog log = spy.Log();
        EXPECT_GE(LockEnters(log), 1);
        // The failure leaves the locked part by an exception, so the lock must be released while
        // unwinding. The repeated request cannot show this by itself: a critical section lets the
        // thread that owns it enter again.
        EXPECT_TRUE(LocksBalanced(log));
        EXPECT_TRUE(KeysClosedOnce(log));
        if (c.FailFrom > 0) {
            EXPECT_EQ(1u, log.KeyCloses.size());  // the key was open when memory ran out
        }
        // The failure must leave nothing behind: the same request, with memory back, gets its
        // text.
        EXPECT_EQ(11, Ask(Plugin, c.Name->c_str(), c.Field).Result);
    }
}

// The file-system and lock calls of requests, with the spy standing in for
// what Wine cannot produce.
class ExistenceTest : public ValueRequest {
protected:
    // Built after the plugin it hooks and destroyed before it, as a member of the derived class.
    // Registry calls are not in its set, so they do not appear in the logs of these tests.
    PluginSpy Spy{Plugin.Module, SpyFiles | SpyLocks};

    // Every file-system call of the log lies between one enter and one
    // leave of a lock, and the locks are balanced.
    static ::testing::AssertionResult InsideTheLock(const SpyLog& Log) {
        // Checked first, because the depth counted below has a meaning only when enters and leaves
        // match.
        if (!LocksBalanced(Log)) return ::testing::AssertionFailure() << "locks unbalanced";
        int depth = 0;
        for (const std::string& call : Log.Order) {
            if (call == "EnterCriticalSection") {
                ++depth;
            } else if (call == "LeaveCriticalSection") {
                // A file-system call seen at depth 0 fails the check. GetLastError is let through,
                // since it only reads the thread's own error value.
                --depth;
            } else if (depth == 0 && call != "GetLastError") {
                return ::testing::AssertionFailure() << call << " outside the lock";
            }
        }
        // A log without any call would otherwise pass, having nothing outside the lock.
        if (LockEnters(Log) == 0) return ::testing::AssertionFailure() << "no lock entered";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ExistenceTest, PlainFileAndFolderNeedOnlyTheAttributes) {
    const std::wstring file = Folder.AddFile(L"plain.jpg");
    const std::wstring folder = Folder.AddFolder(L"plain-dir.jpg");
    Spy.ClearLog();
    EXPECT_EQ(L"image/jpeg", Ask(Plugin, file.c_str(), 2).Text);
    EXPECT_EQ(-3, Ask(Plugin, folder.c_str(), 2).Result);
    const SpyLog log = Spy.Log();
    // One query for each request, two in all, with the names exactly as given: lowering the case
    // is for the extension, not for the name that is looked up.
    ASSERT_EQ(2u, log.AttributeQueries.size());
    EXPECT_EQ(file, log.AttributeQueries[0]);
    EXPECT_EQ(folder, log.AttributeQueries[1]);
    EXPECT_TRUE(log.FindFirsts.empty());
    EXPECT_TRUE(log.FileOpens.empty());
    EXPECT_TRUE(InsideTheLock(log));
}

TEST_F(ExistenceTest, NotFoundErrorsEndTheTestWithoutASearch) {
    // The file exists, but the attribute query says it does not.
    const std::wstring file = Folder.AddFile(L"hidden.jpg");
    // Each of these errors settles that there is no such name. As the file does exist, a search
    // after them would find it and give 11, so -3 exposes a needless search.
    for (DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME}) {
        SpyRules.Attributes = [error](LPCWSTR) {
            SetLastError(error);
            return INVALID_FILE_ATTRIBUTES;
        };
        Spy.ClearLog();
        const Answer answer = Ask(Plugin, file.c_str(), 2);
        EXPECT_EQ(-3, answer.Result) << "error " << error;
        EXPECT_TRUE(answer.Untouched);
        const SpyLog log = Spy.Log();
        EXPECT_TRUE(log.FindFirsts.empty()) << "error " << error;
        EXPECT_TRUE(InsideTheLock(log));
    }
}

TEST_F(ExistenceTest, OtherErrorsFallBackToADirectorySearch) {
    const std::wstring file = Folder.AddFile(L"guarded.jpg");
    const std::wstring folder = Folder.AddFolder(L"guarded-dir.jpg");
    const std::wstring missing = Folder.Path() + L"\\gone.jpg";
    for (DWORD error : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,
                        ERROR_NOT_READY}) {
        SCOPED_TRACE("error " + std::to_string(error));
        // Only the attribute query is replaced; the search that follows is real and finds what is
        // really in the folder.
        SpyRules.Attributes = [error](LPCWSTR) {
            SetLastError(error);
            return INVALID_FILE_ATTRIBUTES;
        };
        Spy.ClearLog();
        EXPECT_EQ(L"image/jpeg", Ask(Plugin, file.c_str(), 2).Text);
        SpyLog log = Spy.Log();
        ASSERT_EQ(1u, log.FindFirsts.size());
        EXPECT_EQ(file, log.FindFirsts[0]);
        ASSERT_EQ(1u, log.FindCloses.size());
        // The handle closed must be the one the search returned, and only once; a missed close
        // would leak a handle on every such request.
        EXPECT_EQ(log.FindResults[0], log.FindCloses[0]);
        EXPECT_TRUE(InsideTheLock(log));

        // A folder found by the search is no file; its search is closed too.
        Spy.ClearLog();
        // The attribute query is refused here too, so only the search result can tell that the
        // name is a folder.
        EXPECT_EQ(-3, Ask(Plugin, folder.c_str(), 2).Result);
        log = Spy.Log();
        ASSERT_EQ(1u, log.FindCloses.size());
        EXPECT_EQ(log.FindResults[0], log.FindCloses[0]);

        // No match: nothing to close.
        Spy.ClearLog();
        // Field 0 is asked because it needs no row and no key: its -3 can only mean that the file
        // was not found.
        EXPECT_EQ(-3, Ask(Plugin, missing.c_str(), 0).Result);
        log = Spy.Log();
        EXPECT_EQ(1u, log.FindFirsts.size());
        // A search without a match returns INVALID_HANDLE_VALUE, which must not be handed to
        // FindClose.
        EXPECT_TRUE(log.FindCloses.empty());
        EXPECT_TRUE(InsideTheLock(log));
    }
}

TEST_F(ExistenceTest, LinkToAFolderIsMissingWithoutAnOpen) {
    // A real file stands behind the name, so an open would succeed and lead to an answer. The -3
    // therefore shows that the directory bit decided alone.
    const std::wstring name = Folder.AddFile(L"dirlink.jpg");
    SpyRules.Attributes = [](LPCWSTR) {
        return static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    };
    Spy.ClearLog();
    for (int field = 0; field <= 3; ++field) {
        const Answer answer = Ask(Plugin, name.c_str(), field);
        EXPECT_EQ(-3, answer.Result);
        EXPECT_TRUE(answer.Untouched);
    }
    const SpyLog log = Spy.Log();
    EXPECT_TRUE(log.FileOpens.empty());
    EXPECT_TRUE(log.FindFirsts.empty());
    EXPECT_TRUE(InsideTheLock(log));
}

TEST_F(ExistenceTest, LinkToAFileIsFollowedByOpeningItsTarget) {
    const std::wstring target = Folder.AddFile(L"link.jpg");
    const std::wstring dangling = Folder.Path() + L"\\dangling.jpg";
    // Wine makes no symbolic links: the attribute query plays one, and the
    // real open then meets the real file (or its absence).
    SpyRules.Attributes = [](LPCWSTR) {
        return static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE);
    };
    Spy.ClearLog();
    EXPECT_EQ(L"JPEG images", Ask(Plugin, target.c_str(), 3).Text);
    SpyLog log = Spy.Log();
    ASSERT_EQ(1u, log.FileOpens.size());
    // A reference into log, so it must not be used once log is assigned again further down.
    const FileOpen& open = log.FileOpens[0];
    EXPECT_EQ(target, open.Name);
    EXPECT_EQ(static_cast<DWORD>(GENERIC_READ), open.Access);
    // Sharing only for reading means that a target someone holds open for writing gives a sharing
    // violation, a case the existence test has to judge separately.
    EXPECT_EQ(static_cast<DWORD>(FILE_SHARE_READ), open.Share);
    EXPECT_FALSE(open.Security);
    EXPECT_EQ(static_cast<DWORD>(OPEN_EXISTING), open.Disposition);
    EXPECT_EQ(0u, open.FlagsAndAttributes);
    EXPECT_FALSE(open.Template);
    ASSERT_NE(INVALID_HANDLE_VALUE, open.Result);
    // The open serves only to learn whether the target is there, so its handle must be closed at
    // once and not kept.
    ASSERT_EQ(1u, log.HandleCloses.size());
    EXPECT_EQ(open.Result, log.HandleCloses[0]);
    EXPECT_TRUE(InsideTheLock(log));

    // A dangling link: the open fails with "not found".
    Spy.ClearLog();
    const Answer answer = Ask(Plugin, dangling.c_str(), 3);
    EXPECT_EQ(-3, answer.Result);
    EXPECT_TRUE(answer.Untouched);
    log = Spy.Log();
    EXPECT_EQ(1u, log.FileOpens.size());
    EXPECT_TRUE(log.HandleCloses.empty());
    EXPECT_TRUE(InsideTheLock(log));
}

TEST_F(ExistenceTest, LinkWhoseTargetIsLockedCountsAsAFile) {
    const std::wstring target = Folder.AddFile(L"locked-link.jpg");
    // Holds the real file with share mode 0, so the plugin's own open runs into a genuine sharing
    // violation and the error need not be faked.
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    SpyRules.Attributes = [](LPCWSTR) {
        return static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
    };
    Spy.ClearLog();
    // The real open fails with a sharing violation.
    EXPECT_EQ(L"JPEG images", Ask(Plugin, target.c_str(), 3).Text);
    const SpyLog log = Spy.Log();
    ASSERT_EQ(1u, log.FileOpens.size());
    // The open failed and the answer was still the text: a sharing violation proves that the
    // target exists, as there is something to be in use.
    EXPECT_EQ(INVALID_HANDLE_VALUE, log.FileOpens[0].Result);
    EXPECT_TRUE(log.HandleCloses.empty());
    CloseHandle(held);
}

TEST_F(ExistenceTest, OtherOpenFailuresOfALinkMeanNoFile) {
    const std::wstring target = Folder.AddFile(L"refused-link.jpg");
    SpyRules.Attributes = [](LPCWSTR) {
        return static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
    };
    // The sharing violation is the one error here that counts as a file. Access denied and a lock
    // violation lead to a successful search when the attribute query reports them, but on opening
    // a link they mean -3, although the file is really there.
    const struct {
        DWORD Error;
        int Result;
    } cases[] = {{ERROR_SHARING_VIOLATION, 11}, {ERROR_ACCESS_DENIED, -3},
                 {ERROR_LOCK_VIOLATION, -3},    {ERROR_CANT_ACCESS_FILE, -3},
                 {ERROR_PATH_NOT_FOUND, -3}};
    for (const auto& c : cases) {
        // Captures the table row by reference, so the rule can be used only as long as cases
        // exists.
        SpyRules.OpenFile = [&c](LPCWSTR, DWORD, DWORD, DWORD, DWORD) {
            SetLastError(c.Error);
            return INVALID_HANDLE_VALUE;
        };
        Spy.ClearLog();
        const Answer answer = Ask(Plugin, target.c_str(), 2);
        EXPECT_EQ(c.Result, answer.Result) << "error " << c.Error;
        if (c.Result == -3) {
            EXPECT_TRUE(answer.Untouched);
        }
        const SpyLog log = Spy.Log();
        EXPECT_TRUE(log.HandleCloses.empty());
        EXPECT_TRUE(InsideTheLock(log));
    }
}

// Names that Wine's file system cannot hold (streams, drive-relative and
// server names): the attribute query says each is a plain file, and the
// spy shows which key the extension names.
TEST_F(ValueRequest, ExtensionRuleOnNamesOfEveryKind) {
    PluginSpy spy(Plugin.Module, SpyAll);
    // With every name taken for a plain file, existence plays no part and the extension alone
    // makes the answers differ.
    SpyRules.Attributes = [](LPCWSTR) { return static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE); };
    const struct {
        const wchar_t* Name;
        int Field2;          // 11: "image/jpeg"
        const wchar_t* Key;  // null: the extension is empty, no registry call
    } cases[] = {
        {L"C:\\Pics\\photo.jpg:stream", -3, nullptr},
        {L"C:\\Pics\\photo.jpg::$DATA", -3, nullptr},
        {L"C:photo.JPG", 11, L".jpg"},
        {L"C:\\Pics.jpg\\photo", -3, nullptr},
        {L"\\\\server\\share.jpg\\photo", -3, nullptr},
        {L"C:\\Pics\\x.d\\README", -3, nullptr},
        {L"C:\\Pics\\.JPG", 11, L".jpg"},
        {L"C:\\Pics\\archive.tar.Jpg", 11, L".jpg"},
        {L"C:\\Pics\\photo.jpg.", -3, L"."},
        {L"C:\\Pics\\photo.jpg ", -3, L".jpg "},
        {L"C:\\Pics\\photo.JP\u00C7", -3, L".jp\u00C7"},
        {L"C:\\Pics\\photo.\u00C4BC", -3, L".\u00C4bc"},
        {L"C:\\Pics\\x.TXT/Notes", -3, L".txt/notes"},
        {L"photo.jpg", 11, L".jpg"},
        {L"C:\\Pics\\noext", -3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.Name));
        const Answer row = Ask(Plugin, c.Name, 2);
        EXPECT_EQ(c.Field2, row.Result);
        if (c.Field2 == 11) {
            EXPECT_EQ(L"image/jpeg", row.Text);
        }
        if (c.Field2 == -3) {
            EXPECT_TRUE(row.Untouched);
        }

        // Drops the calls of the field 2 request, so the key names checked below belong to the
        // field 0 request alone.
        spy.ClearLog();
        EXPECT_EQ(11, Ask(Plugin, c.Name, 0).Result);
        SpyLog log = spy.Log();
        if (!c.Key) {
            // An empty extension must not reach the registry: opening a key with an empty name
            // would give the parent key and not fail.
            EXPECT_TRUE(log.KeyOpens.empty());
        } else {
            ASSERT_FALSE(log.KeyOpens.empty());
            // The request may open a key more than once, so each open is checked for the same
            // lowered name rather than counting them.
            for (const KeyOpen& open : log.KeyOpens) EXPECT_EQ(Narrow(c.Key), Narrow(open.Name));
        }
        EXPECT_TRUE(KeysClosedOnce(log));
        EXPECT_TRUE(LocksBalanced(log));
    }
}

}  // namespace
