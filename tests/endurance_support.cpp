/*
 * Measures the process's handles and private memory, and checks single requests to the loaded
 * plug-in against answers fixed in advance. The scene's constructor sets up the registry keys,
 * files and folders first, then builds the rows that pair a file and a field with the expected
 * code and text. A checked request takes one such row, calls the wide or the 8-bit export on a
 * guarded buffer, and tests the code, the buffer's bytes and the guards in that order. The first
 * mismatch ends the check and is described in Why, which a success leaves alone.
 */
#include "endurance_support.h"

#include <psapi.h>

#include <cstring>

DWORD ProcessHandleGauge() {
    // Tested once per process: the system's count is used only if making one event raises it by
    // exactly 1.
    static const bool counts = [] {
        DWORD before = 0, after = 0;
        GetProcessHandleCount(GetCurrentProcess(), &before);
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        GetProcessHandleCount(GetCurrentProcess(), &after);
        CloseHandle(event);
        return after == before + 1;
    }();
    if (counts) {
        DWORD count = 0;
        GetProcessHandleCount(GetCurrentProcess(), &count);
        return count;
    }
    // The fallback is a handle's value, not a count, so its readings can only be compared with
    // each other.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(event);
    return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(event));
}

size_t ProcessPrivateBytes() {
    // The kernel32 entry, so that no psapi import library is needed.
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    // The call tells the extended structure from the plain one by this size, and only the extended
    // one has PrivateUsage.
    counters.cb = sizeof counters;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(),
                                reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                sizeof counters) &&
        counters.PrivateUsage != 0)
        return counters.PrivateUsage;
    // Wine reports 0: add up the committed private regions instead, which
    // is what the counter counts.
    size_t bytes = 0;
    MEMORY_BASIC_INFORMATION region;
    // Walks the address space region by region until VirtualQuery refuses the next address.
    for (const char* address = nullptr;
         VirtualQuery(address, &region, sizeof region) == sizeof region;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) bytes += region.RegionSize;
        // A region of size 0 would leave the address where it is and the loop without an end.
        if (region.RegionSize == 0) break;
    }
    return bytes;
}

// Keeps the low byte of each unit, so it suits only names of plain ASCII characters.
std::string AnsiName(const std::wstring& Name) {
    std::string out;
    for (wchar_t unit : Name) out += static_cast<char>(unit);
    return out;
}

EnduranceScene::EnduranceScene() {
    FullKey.reset(new ClassesKey(UniqueExtension(L"endfull")));
    // Longer than the largest buffer of the sweeps, so that every size cuts it.
    std::wstring mime = L" \tImage/X-Corvane-Endurance-";
    while (mime.size() < 320) mime += L"Abcdefghij";
    FullKey->SetText(L"Content Type", mime + L"\r\n");
    FullKey->SetText(L"", L"  Corvane Endurance File ");
    // The expected text is worked out here: the two leading blanks go, the closing line break was
    // never in mime, and A to Z are lowered. The 28 starting units grow by tens to 328, which
    // leaves 326, so a buffer under 656 bytes cuts the text.
    KeyMime = mime.substr(2);
    for (wchar_t& unit : KeyMime)
        if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit + 0x20);
    KeyDefault = L"corvane endurance file";

    BinaryKey.reset(new ClassesKey(UniqueExtension(L"endbin")));
    const unsigned char raw[] = {1, 2, 3, 4, 5};
    BinaryKey->Set(L"Content Type", REG_BINARY, raw, sizeof raw);
    BinaryKey->Set(L"", REG_BINARY, raw, sizeof raw);

    KeyFile = Folder.AddFile(L"key" + FullKey->Ext);
    BinaryFile = Folder.AddFile(L"binary" + BinaryKey->Ext);
    NoKeyFile = Folder.AddFile(L"nokey" + UniqueExtension(L"endnokey"));
    JpgFile = Folder.AddFile(L"Photo.JPG");
    XmlFile = Folder.AddFile(L"data.xml");
    LastFile = Folder.AddFile(L"last.xof");
    // The only dot is in the folder's name, and the backward scan meets the backslash first, so
    // the extension is empty.
    NoExtFile = Folder.AddFile(L"x.d\\README");
    NoRowFile = Folder.AddFile(L"norow.cvnorow");
    FolderName = Folder.AddFolder(L"folder.jpg");
    MissingFile = Folder.Path() + L"\\missing.jpg";

    const std::wstring xmlMime =
        L"application/xml if not readable from casual users (RFC 3023, section 3), text/xml if "
        L"readable from casual users (RFC 3023, section 3)";
    const std::wstring def = L"application/octet-stream [def]";
    // Filled last, because the rows take the names and texts set above. A missing file or a folder
    // gives -3 even for field 0, whereas an existing file without a key gets the default text.
    Cases = {
        {KeyFile, 0, 11, KeyMime},
        {KeyFile, 1, 11, KeyDefault},
        {KeyFile, 2, -3, L""},
        {KeyFile, 3, -3, L""},
        {BinaryFile, 0, -3, L""},  // a value that is not text ends the look-up
        {BinaryFile, 1, -3, L""},
        {NoKeyFile, 0, 11, def},
        {NoKeyFile, 1, -3, L""},
        {JpgFile, 2, 11, L"image/jpeg"},
        {JpgFile, 3, 11, L"JPEG images"},
        {XmlFile, 2, 11, xmlMime},
        {XmlFile, 3, 11, L"XML"},
        {LastFile, 2, 11, L"x-world/x-vrml"},
        {LastFile, 3, 11, L"Reality Lab 3D image file"},
        {NoExtFile, 0, 11, def},
        {NoExtFile, 1, -3, L""},
        {NoExtFile, 2, -3, L""},
        {NoExtFile, 3, -3, L""},
        {NoRowFile, 2, -3, L""},
        {NoRowFile, 3, -3, L""},
        {FolderName, 0, -3, L""},
        {FolderName, 2, -3, L""},
        {MissingFile, 0, -3, L""},
        {MissingFile, 3, -3, L""},
        {JpgFile, 4, -3, L""},
        {JpgFile, -1, -3, L""},
    };
}

// Result 11 needs a Size of 4 or more, or the bound below would wrap round. With Size 11 and a
// long text, 3 units and the zero take 8 bytes, and bytes 8 to 10 must still hold Fill.
bool BytesAsWritten(const unsigned char* Bytes, int Size, unsigned char Fill, int Result,
                    const std::wstring& Text, std::string& Why) {
    size_t written = 0;
    if (Result == 11) {
        const size_t bound = static_cast<size_t>(Size / 2 - 2);
        const size_t units = Text.size() < bound ? Text.size() : bound;
        for (size_t i = 0; i <= units; ++i) {
            const wchar_t unit = i < units ? Text[i] : L'\0';
            if (Bytes[2 * i] != (unit & 0xFF) || Bytes[2 * i + 1] != (unit >> 8)) {
                Why = "unit " + std::to_string(i) + " differs from \"" + Narrow(Text) + "\"";
                return false;
            }
        }
        written = 2 * (units + 1);
    }
    for (size_t i = written; i < static_cast<size_t>(Size > 0 ? Size : 0); ++i) {
        if (Bytes[i] != Fill) {
            Why = "byte " + std::to_string(i) + " written, " + std::to_string(written) +
                  " expected";
            return false;
        }
    }
    return true;
}

// Size must lie between 0 and 1024, the room between the two guards.
bool CheckedRequest(const PluginDll& Plugin, const EnduranceCase& Case, int Size, int Flags,
                    bool Ansi, std::string& Why) {
    constexpr size_t Guard = 16;
    constexpr unsigned char Fill = 0xCD, GuardFill = 0x5A;
    unsigned char raw[Guard + 1024 + Guard];
    std::memset(raw, GuardFill, sizeof raw);
    unsigned char* buffer = raw + Guard;
    // Only Size bytes get Fill, so the rear guard starts right behind them and even a one-byte
    // overrun shows.
    std::memset(buffer, Fill, static_cast<size_t>(Size));
    const int result =
        Ansi ? Plugin.GetValue(AnsiName(Case.Name).c_str(), Case.Field, 0, buffer, Size, Flags)
             : Plugin.GetValueW(Case.Name.c_str(), Case.Field, 0, buffer, Size, Flags);
    // The delay flag is tested before the size, as in the plug-in, so a delayed request with a
    // tiny buffer still expects 0.
    const int expected = (Flags & 1) ? 0 : (Size < 4 ? -3 : Case.Result);
    const std::string what = Narrow(Case.Name) + " field " + std::to_string(Case.Field) +
                             " size " + std::to_string(Size) + " flags " +
                             std::to_string(Flags) + (Ansi ? " (8-bit)" : "") + ": ";
    if (result != expected) {
        Why = what + "returned " + std::to_string(result) + ", not " + std::to_string(expected);
        return false;
    }
    if (!BytesAsWritten(buffer, Size, Fill, result, Case.Text, Why)) {
        Why = what + Why;
        return false;
    }
    for (size_t i = 0; i < Guard; ++i) {
        if (raw[i] != GuardFill || buffer[Size + i] != GuardFill) {
            Why = what + "written outside the buffer";
            return false;
        }
    }
    return true;
}
