// The benchmark host: loads the plug-in as the file manager does and times
// each kind of call against the least that the same work costs in Windows
// calls alone (its floor), in the same process, batch against batch. Prints
// a table and one "ratio NAME VALUE" line per case; it judges nothing, so
// it always ends with 0 once the figures are out.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "bench_timing.h"

namespace {

// An odd number makes the median a measured value: of 21 sorted figures it is the one at index 10.
constexpr int DefaultRounds = 21;
constexpr double BatchMs = 10;
// In bytes, as the value request takes it; the wide buffers below therefore hold 1024 / 2 = 512
// units.
constexpr int ValueBufferSize = 1024;

volatile long Sink;  // keeps every result alive

// Name labels the "ratio" line, while Plugin and Floor are only text for the table. Result stays
// at its zeros until Compare has run on the two batches. Target decides the "met" column and
// nothing else.
struct BenchCase {
    const char* Name;
    std::string Plugin;     // what is timed in the plug-in
    std::string Floor;      // what it is timed against
    double Target;          // the ratio it should stay within
    Batch PluginBatch, FloorBatch;
    Comparison Result;
};

// Plain addresses inside the two DLLs, valid only while the LoadedDll objects in Run exist.
struct Exports {
    GetValueWProc GetValueW;
    GetSupportedFieldProc GetSupportedField;
    GetValueWProc EmptyGetValueW;
    GetSupportedFieldProc EmptyGetSupportedField;
};

void Expect(bool Condition, const std::string& What) {
    if (!Condition) Fatal("the plug-in gave a wrong answer: " + What);
}

// One request as the timed batches make it, checked once before timing, so
// that no case times an error path by mistake.
void CheckValue(GetValueWProc GetValueW, const std::wstring& File, int Field, int Result,
                const wchar_t* Text) {
    // Zeroed, so that the comparison and the error message read an ended string even if the
    // request wrote nothing.
    wchar_t buffer[ValueBufferSize / 2] = {};
    const int got = GetValueW(File.c_str(), Field, 0, buffer, ValueBufferSize, 0);
    const std::string what = Narrow(File) + " field " + std::to_string(Field);
    Expect(got == Result, what + " returned " + std::to_string(got));
    // A null Text means that only the result code is checked.
    if (Text) Expect(std::wcscmp(buffer, Text) == 0, what + " gave " + Narrow(buffer));
}

// The lambda holds its own copy of the path, so the batch does not depend on the caller's string,
// and the loop builds no string per call. The buffer is reused and its text ignored, because
// CheckValue has already compared the answers.
Batch ValueBatch(GetValueWProc GetValueW, const std::wstring& File, int Field) {
    return [GetValueW, File, Field](long Count) {
        wchar_t buffer[ValueBufferSize / 2];
        long sum = 0;
        for (long i = 0; i < Count; ++i)
            sum += GetValueW(File.c_str(), Field, 0, buffer, ValueBufferSize, 0);
        Sink = sum;
    };
}

// The floor for requests answered without the registry: one attribute query on the same file that
// the plug-in is asked about.
Batch AttributesBatch(const std::wstring& File) {
    return [File](long Count) {
        long sum = 0;
        for (long i = 0; i < Count; ++i) sum += static_cast<long>(GetFileAttributesW(File.c_str()));
        Sink = sum;
    };
}

// The registry calls that a request for an existing key makes at the least.
Batch KeyFloorBatch(const std::wstring& File, const std::wstring& Ext, const wchar_t* Value) {
    // Value picks which of the key's values is read, so that the floor reads the same one as the
    // field it is compared with.
    return [File, Ext, Value](long Count) {
        long sum = 0;
        BYTE data[ValueBufferSize];
        for (long i = 0; i < Count; ++i) {
            sum += static_cast<long>(GetFileAttributesW(File.c_str()));
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Ext.c_str(), 0, KEY_READ, &key) !=
                ERROR_SUCCESS)
                continue;
            DWORD type = 0, size = 0;
            // The first query has no buffer and only fetches the size; the second reads the data.
            // For the scene's "Content Type", 23 characters and the ending zero, size becomes 48
            // and so does readSize.
            sum += RegQueryValueExW(key, Value, nullptr, &type, nullptr, &size);
            // Capped at the buffer, since RegQueryValueExW takes this as the room it may fill.
            DWORD readSize = size <= sizeof data ? size : sizeof data;
            sum += RegQueryValueExW(key, Value, nullptr, &type, data, &readSize);
            // Closing is part of the measured work, and without it each pass would leave a handle
            // open.
            RegCloseKey(key);
        }
        Sink = sum;
    };
}

// A missing key: three refused opens, one per access mask.
Batch NoKeyFloorBatch(const std::wstring& File, const std::wstring& Ext) {
    return [File, Ext](long Count) {
        // Each mask asks for less than the one before: KEY_READ, then the same without KEY_NOTIFY,
        // then the right to query values alone.
        static const REGSAM masks[] = {KEY_READ,
                                       STANDARD_RIGHTS_READ | KEY_QUERY_VALUE |
                                           KEY_ENUMERATE_SUB_KEYS,
                                       KEY_QUERY_VALUE};
        long sum = 0;
        for (long i = 0; i < Count; ++i) {
            sum += static_cast<long>(GetFileAttributesW(File.c_str()));
            // All three masks are tried in each pass, so a missing key adds 3 to the sum. Should
            // an open succeed, its handle is closed and not counted.
            for (REGSAM mask : masks) {
                HKEY key = nullptr;
                if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Ext.c_str(), 0, mask, &key) ==
                    ERROR_SUCCESS)
                    RegCloseKey(key);
                else
                    ++sum;
            }
        }
        Sink = sum;
    };
}

// Serves both sides of its case, with the plug-in's export or the empty one, so loop and arguments
// cost the same on each. The last argument, 1, is FlagDelayIfSlow. i & 3 walks through fields 0 to
// 3 and starts again: call 5 asks for field 1.
Batch DelayedBatch(GetValueWProc GetValueW, const std::wstring& File) {
    return [GetValueW, File](long Count) {
        wchar_t buffer[ValueBufferSize / 2];
        long sum = 0;
        for (long i = 0; i < Count; ++i)
            sum += GetValueW(File.c_str(), static_cast<int>(i & 3), 0, buffer, ValueBufferSize,
                             1);
        Sink = sum;
    };
}

// Also used for both sides. The index stays within 0 to 3, so the plug-in is timed on fields it
// has and never on the end of its list.
Batch ListingBatch(GetSupportedFieldProc GetSupportedField) {
    return [GetSupportedField](long Count) {
        char name[256], units[256];
        long sum = 0;
        for (long i = 0; i < Count; ++i)
            sum += GetSupportedField(static_cast<int>(i & 3), name, units, sizeof name);
        Sink = sum;
    };
}

// Measures a real load only while nothing else holds the module: then FreeLibrary drops the last
// reference and the next pass starts afresh. A failed load throws out through Compare and ends the
// whole run.
Batch LoadBatch(const std::wstring& Path) {
    return [Path](long Count) {
        for (long i = 0; i < Count; ++i) {
            HMODULE module = LoadLibraryW(Path.c_str());
            if (!module) Fatal("LoadLibraryW failed: " + Narrow(Path));
            FreeLibrary(module);
        }
    };
}

// Needs every case's Result filled in. Names go through Narrow because the %s of printf takes char
// text; the temporary strings live until the call returns.
void Print(const std::vector<BenchCase>& Cases, int Rounds) {
    std::printf("Corvane benchmark, %d-bit: %s against its floors, median of %d batches each\n\n",
                static_cast<int>(sizeof(void*) * 8), Narrow(PluginFileName()).c_str(), Rounds);
    std::printf("%-36s %-40s %9s %11s %11s %7s %7s %s\n", "plug-in", "floor", "calls",
                "plug-in ns", "floor ns", "ratio", "target", "met");
    // The unrounded ratio is compared with the target: 1.1004 against 1.10 prints as 1.100 and
    // still says NO.
    for (const BenchCase& c : Cases)
        std::printf("%-36s %-40s %9ld %11.1f %11.1f %7.3f %7.2f %s\n", c.Plugin.c_str(),
                    c.Floor.c_str(), c.Result.CallsPerBatch, c.Result.PluginNs,
                    c.Result.FloorNs, c.Result.Ratio, c.Target,
                    c.Result.Ratio <= c.Target ? "yes" : "NO");
    std::printf("\n");
    const std::wstring folder = ProgramFolder();
    // A file whose size cannot be read shows as -1 here and does not stop the output.
    std::printf("size %s %lld\n", Narrow(PluginFileName()).c_str(),
                FileBytes(folder + PluginFileName()));
    std::printf("size %s %lld\n", Narrow(EmptyFileName()).c_str(),
                FileBytes(folder + EmptyFileName()));
    for (const BenchCase& c : Cases) std::printf("ratio %s %.3f\n", c.Name, c.Result.Ratio);
}

// The order matters: load timing first, then the DLLs are loaded for good, the answers checked,
// and the other cases timed. The scene is declared before the DLLs, so it is destroyed after they
// are unloaded, and an exception from any later step still removes its files and key.
int Run(int Rounds) {
    const std::wstring pluginPath = ProgramFolder() + PluginFileName();
    const std::wstring emptyPath = ProgramFolder() + EmptyFileName();
    BenchScene scene;
    std::vector<BenchCase> cases;

    // Loading first, while neither DLL is in the process: each load then
    // maps the file and runs its start-up, and each unload its shut-down.
    if (GetModuleHandleW(pluginPath.c_str()) || GetModuleHandleW(emptyPath.c_str()))
        Fatal("a DLL is loaded before the load case");
    cases.push_back({"load_unload", "LoadLibraryW + FreeLibrary",
                     "the same for " + Narrow(EmptyFileName()), 1.5, LoadBatch(pluginPath),
                     LoadBatch(emptyPath), {}});
    // Timed at once and not in the loop at the end, where both DLLs are already loaded. Its
    // batches aim at 20 ms, twice the usual length.
    cases.back().Result = Compare(cases.back().PluginBatch, cases.back().FloorBatch, Rounds,
                                  BatchMs * 2);

    // From here both modules stay loaded until Run ends, so a further LoadLibraryW would merely
    // raise a reference count.
    LoadedDll plugin(pluginPath), empty(emptyPath);
    const Exports x = {
        reinterpret_cast<GetValueWProc>(plugin.Export("ContentGetValueW")),
        reinterpret_cast<GetSupportedFieldProc>(plugin.Export("ContentGetSupportedField")),
        reinterpret_cast<GetValueWProc>(empty.Export("EmptyGetValueW")),
        reinterpret_cast<GetSupportedFieldProc>(empty.Export("EmptyGetSupportedField")),
    };

    // These requests use the same files and fields as the batches below. A wrong result code or
    // text throws before any of those cases is timed.
    CheckValue(x.GetValueW, scene.FrontFile, 2, FieldTypeUnicodeText, nullptr);
    CheckValue(x.GetValueW, scene.FrontFile, 3, FieldTypeUnicodeText, nullptr);
    CheckValue(x.GetValueW, scene.LastFile, 2, FieldTypeUnicodeText, L"x-world/x-vrml");
    CheckValue(x.GetValueW, scene.LastFile, 3, FieldTypeUnicodeText, nullptr);
    CheckValue(x.GetValueW, scene.NoRowFile, 2, ResultFieldEmpty, nullptr);
    CheckValue(x.GetValueW, scene.NoRowFile, 3, ResultFieldEmpty, nullptr);
    CheckValue(x.GetValueW, scene.KeyFile, 0, FieldTypeUnicodeText, BenchContentTypeNormalised);
    CheckValue(x.GetValueW, scene.KeyFile, 1, FieldTypeUnicodeText, BenchDefaultNormalised);
    // Without a key the two registry fields differ: field 0 must still deliver a fallback text,
    // while field 1 must report an empty field.
    CheckValue(x.GetValueW, scene.NoKeyFile, 0, FieldTypeUnicodeText,
               L"application/octet-stream [def]");
    CheckValue(x.GetValueW, scene.NoKeyFile, 1, ResultFieldEmpty, nullptr);

    const std::string attributes = "GetFileAttributesW";
    const std::string keyCalls = "GetFileAttributesW + open, 2 queries, close";
    const std::string noKeyCalls = "GetFileAttributesW + 3 refused opens";
    const std::string emptyCall = "empty export of " + Narrow(EmptyFileName());
    // A target of 1.10 allows a tenth above the floor: with a floor of 1000 ns, up to 1100 ns per
    // call is met.
    cases.push_back({"field2_front", "field 2, front row (.7z)", attributes, 1.10,
                     ValueBatch(x.GetValueW, scene.FrontFile, 2),
                     AttributesBatch(scene.FrontFile), {}});
    cases.push_back({"field3_front", "field 3, front row (.7z)", attributes, 1.10,
                     ValueBatch(x.GetValueW, scene.FrontFile, 3),
                     AttributesBatch(scene.FrontFile), {}});
    cases.push_back({"field2_last", "field 2, last row (.xof)", attributes, 1.10,
                     ValueBatch(x.GetValueW, scene.LastFile, 2), AttributesBatch(scene.LastFile),
                     {}});
    cases.push_back({"field3_last", "field 3, last row (.xof)", attributes, 1.10,
                     ValueBatch(x.GetValueW, scene.LastFile, 3), AttributesBatch(scene.LastFile),
                     {}});
    cases.push_back({"field2_no_row", "field 2, no row", attributes, 1.10,
                     ValueBatch(x.GetValueW, scene.NoRowFile, 2),
                     AttributesBatch(scene.NoRowFile), {}});
    cases.push_back({"field3_no_row", "field 3, no row", attributes, 1.10,
                     ValueBatch(x.GetValueW, scene.NoRowFile, 3),
                     AttributesBatch(scene.NoRowFile), {}});
    cases.push_back({"field0_key", "field 0, key with values", keyCalls, 1.10,
                     ValueBatch(x.GetValueW, scene.KeyFile, 0),
                     KeyFloorBatch(scene.KeyFile, scene.KeyExt, L"Content Type"), {}});
    cases.push_back({"field1_key", "field 1, key with values", keyCalls, 1.10,
                     ValueBatch(x.GetValueW, scene.KeyFile, 1),
                     KeyFloorBatch(scene.KeyFile, scene.KeyExt, L""), {}});
    cases.push_back({"field0_no_key", "field 0, no key", noKeyCalls, 1.10,
                     ValueBatch(x.GetValueW, scene.NoKeyFile, 0),
                     NoKeyFloorBatch(scene.NoKeyFile, scene.NoKeyExt), {}});
    cases.push_back({"field1_no_key", "field 1, no key", noKeyCalls, 1.10,
                     ValueBatch(x.GetValueW, scene.NoKeyFile, 1),
                     NoKeyFloorBatch(scene.NoKeyFile, scene.NoKeyExt), {}});
    // The floor here is a function that just returns 0, so the ratio sets the plug-in's own work
    // against the bare cost of a call.
    cases.push_back({"delayed", "delayed request (Flags 1)", emptyCall, 3.0,
                     DelayedBatch(x.GetValueW, scene.FrontFile),
                     DelayedBatch(x.EmptyGetValueW, scene.FrontFile), {}});
    cases.push_back({"field_listing", "ContentGetSupportedField 0-3", emptyCall, 3.0,
                     ListingBatch(x.GetSupportedField), ListingBatch(x.EmptyGetSupportedField),
                     {}});
    // Starts at 1 because case 0, the load case, already has its result.
    for (size_t i = 1; i < cases.size(); ++i)
        cases[i].Result = Compare(cases[i].PluginBatch, cases[i].FloorBatch, Rounds, BatchMs);

    Print(cases, Rounds);
    return 0;
}

}  // namespace

// Optional argument: the number of batches per side and case (odd, 3 or more).
int main(int argc, char** argv) {
    int rounds = DefaultRounds;
    if (argc > 1) rounds = std::atoi(argv[1]);
    // Text that is no number comes out of atoi as 0 and is raised to 3 as well. An even number is
    // kept; Median then averages the two middle figures.
    if (rounds < 3) rounds = 3;
    // Catching here makes sure that the stack is unwound, and with it the scene removed, before
    // the message is printed.
    try {
        return Run(rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane_bench: %s\n", error.what());
        return 1;
    }
}
