/*
 * Redirects a loaded module's imports and, on top of that, records the module's calls into
 * Windows. An ImportHook finds the import slot, saves its pointer and swaps in a replacement until
 * it is destroyed. A PluginSpy installs such hooks for chosen groups; each spy function gets its
 * result from a rule or from Windows, then adds an entry to one shared log under a lock. Tests
 * read a copy of that log and pass it to the checks at the end.
 */
#include "import_hook.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Addresses inside a loaded image are stored as offsets from its base, and the module handle is
// that base.
template <typename T>
T* At(HMODULE Module, DWORD Rva) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(Module) + Rva);
}

bool SameName(const char* A, const char* B) { return _stricmp(A, B) == 0; }

bool IsApiSet(const char* Name) {
    return _strnicmp(Name, "api-ms-win-", 11) == 0 || _strnicmp(Name, "ext-ms-win-", 11) == 0;
}

// The slot of Function in the imports of one descriptor, or null.
void** FindSlot(HMODULE Module, const IMAGE_IMPORT_DESCRIPTOR& Import, const char* Function) {
    // Without the name table (an old binder's output) the names are gone.
    if (Import.OriginalFirstThunk == 0) return nullptr;
    // The two arrays run in parallel: the loader has overwritten the slots with function
    // addresses, while the names stay readable. Both pointers must therefore advance together,
    // also past skipped entries.
    auto* names = At<IMAGE_THUNK_DATA>(Module, Import.OriginalFirstThunk);
    auto* slots = At<IMAGE_THUNK_DATA>(Module, Import.FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        // An import by ordinal carries no name to compare.
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* byName =
            At<IMAGE_IMPORT_BY_NAME>(Module, static_cast<DWORD>(names->u1.AddressOfData));
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), Function) == 0)
            return reinterpret_cast<void**>(&slots->u1.Function);
    }
    return nullptr;
}

void** FindImport(HMODULE Module, const char* Dll, const char* Function) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Module);
    const auto* nt = At<const IMAGE_NT_HEADERS>(Module, dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return nullptr;
    const auto* first = At<const IMAGE_IMPORT_DESCRIPTOR>(Module, dir.VirtualAddress);
    // The first pass tries the DLL asked for, the second the API sets, so a slot under the real
    // DLL name wins wherever it stands in the table. The second pass is needed because a module
    // may import a kernel32 function through an api-ms-win- set instead.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto* import = first; import->Name != 0; ++import) {
            const char* name = At<const char>(Module, import->Name);
            if (pass == 0 ? !SameName(name, Dll) : !IsApiSet(name)) continue;
            if (void** slot = FindSlot(Module, *import, Function)) return slot;
        }
    }
    return nullptr;
}

// Import slots may lie in read-only memory once the module is loaded, so the page is made writable
// for the store and then given its former protection back.
void WriteSlot(void** Slot, void* Value) {
    DWORD old = 0;
    if (!VirtualProtect(Slot, sizeof *Slot, PAGE_READWRITE, &old))
        throw std::runtime_error("VirtualProtect failed on an import slot");
    // An aligned pointer store: a thread calling through the slot meanwhile
    // sees either the old function or the new one.
    InterlockedExchangePointer(Slot, Value);
    DWORD ignored = 0;
    VirtualProtect(Slot, sizeof *Slot, old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), Slot, sizeof *Slot);
}

}  // namespace

ImportHook::ImportHook(HMODULE Module, const char* Dll, const char* Function,
                       const void* Replacement) {
    Slot = FindImport(Module, Dll, Function);
    if (!Slot)
        throw std::runtime_error(std::string("no import slot for ") + Dll + "!" + Function);
    // Must be read before the slot is overwritten, as the destructor and Original() depend on it.
    Saved = *Slot;
    WriteSlot(Slot, const_cast<void*>(Replacement));
}

ImportHook::~ImportHook() {
    // The slot is null after ForgetSlot, and its memory may no longer exist.
    if (!Slot) return;
    try {
        // WriteSlot can throw, and an exception leaving a destructor would end the program.
        WriteSlot(Slot, Saved);
    } catch (...) {
        // The slot keeps the replacement; nothing more can be done here.
    }
}

HMODULE TestProgram() { return GetModuleHandleW(nullptr); }

// The spy.

namespace {

// GetProcAddress yields the function's address without using the import slot of the same name, so
// a hook on that slot does not affect the result.
template <typename Proc>
Proc Kernel(const char* Name) {
    return reinterpret_cast<Proc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), Name)));
}

// Unlike kernel32, advapi32 need not be loaded yet, hence LoadLibraryW. The module stays loaded,
// which keeps the pointers valid.
template <typename Proc>
Proc Advapi(const char* Name) {
    return reinterpret_cast<Proc>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"advapi32.dll"), Name)));
}

// The spy's own calls go straight to Windows, so that a spy on the test
// program never records them.
const auto RealGetLastError = Kernel<DWORD(WINAPI*)()>("GetLastError");
const auto RealSetLastError = Kernel<void(WINAPI*)(DWORD)>("SetLastError");
const auto RealFindClose = Kernel<BOOL(WINAPI*)(HANDLE)>("FindClose");
const auto RealCloseHandle = Kernel<BOOL(WINAPI*)(HANDLE)>("CloseHandle");
const auto RealEnter = Kernel<void(WINAPI*)(LPCRITICAL_SECTION)>("EnterCriticalSection");
const auto RealLeave = Kernel<void(WINAPI*)(LPCRITICAL_SECTION)>("LeaveCriticalSection");

// Created on first use, so it does not depend on the order in which globals are initialized. It is
// not deleted, so it remains usable while other globals are being destroyed.
CRITICAL_SECTION* LogLock() {
    static CRITICAL_SECTION* lock = [] {
        auto* created = new CRITICAL_SECTION;
        InitializeCriticalSection(created);
        return created;
    }();
    return lock;
}

// Shared by all spy functions and guarded by LogLock.
SpyLog Recorded;

// Runs Change on the log under its lock, leaving the caller's last error as
// it found it.
template <typename Change>
void Record(const char* Function, Change&& Update) {
    // Taken before anything else, because the lock and the allocations below may change the last
    // error.
    const DWORD error = RealGetLastError();
    RealEnter(LogLock());
    Recorded.Order.push_back(Function);
    Update(Recorded);
    RealLeave(LogLock());
    RealSetLastError(error);
}

// A null name is legal for some of these calls, such as a query for a key's default value, but a
// wstring cannot be built from null.
std::wstring TextOf(LPCWSTR Text) { return Text ? std::wstring(Text) : std::wstring(L"<null>"); }

// The call is made first and recorded afterwards, so the log can hold its result. The lock is not
// held during the call, which leaves a rule free to call hooked functions itself. The other spy
// functions with rules follow the same pattern.
LONG WINAPI SpyRegOpenKeyExW(HKEY Root, LPCWSTR Name, DWORD Options, REGSAM Mask, PHKEY Key) {
    const LONG result = SpyRules.OpenKey ? SpyRules.OpenKey(Root, Name, Options, Mask, Key)
                                         : SpyReal.RegOpenKeyExW(Root, Name, Options, Mask, Key);
    Record("RegOpenKeyExW", [&](SpyLog& Log) {
        // Key is read only on success, since a failed open need not have set it.
        Log.KeyOpens.push_back({Root, TextOf(Name), Options, Mask, result,
                                result == ERROR_SUCCESS && Key ? *Key : nullptr});
    });
    return result;
}

LONG WINAPI SpyRegQueryValueExW(HKEY Key, LPCWSTR Name, LPDWORD Reserved, LPDWORD Type,
                                LPBYTE Data, LPDWORD Size) {
    const LONG result = SpyRules.QueryValue
                            ? SpyRules.QueryValue(Key, Name, Type, Data, Size)
                            : SpyReal.RegQueryValueExW(Key, Name, Reserved, Type, Data, Size);
    Record("RegQueryValueExW", [&](SpyLog& Log) {
        // Whether a data pointer was passed tells a query for the value's size or type from one
        // that reads the data.
        Log.ValueQueries.push_back({Key, TextOf(Name), Data != nullptr, result});
    });
    return result;
}

LONG WINAPI SpyRegCloseKey(HKEY Key) {
    const LONG result = SpyReal.RegCloseKey(Key);
    Record("RegCloseKey", [&](SpyLog& Log) { Log.KeyCloses.push_back(Key); });
    return result;
}

DWORD WINAPI SpyGetFileAttributesW(LPCWSTR Name) {
    const DWORD result =
        SpyRules.Attributes ? SpyRules.Attributes(Name) : SpyReal.GetFileAttributesW(Name);
    Record("GetFileAttributesW",
           [&](SpyLog& Log) { Log.AttributeQueries.push_back(TextOf(Name)); });
    return result;
}

// The error is fetched before recording and returned from the local copy. The call has no details
// to log, so only its place in Order is kept.
DWORD WINAPI SpyGetLastError() {
    const DWORD error = RealGetLastError();
    Record("GetLastError", [](SpyLog&) {});
    return error;
}

HANDLE WINAPI SpyFindFirstFileW(LPCWSTR Name, LPWIN32_FIND_DATAW Found) {
    const HANDLE result = SpyRules.FindFirst ? SpyRules.FindFirst(Name, Found)
                                             : SpyReal.FindFirstFileW(Name, Found);
    Record("FindFirstFileW", [&](SpyLog& Log) {
        // The name and the result go in together, so the same index in both vectors belongs to one
        // call.
        Log.FindFirsts.push_back(TextOf(Name));
        Log.FindResults.push_back(result);
    });
    return result;
}

BOOL WINAPI SpyFindClose(HANDLE Find) {
    const BOOL result = RealFindClose(Find);
    Record("FindClose", [&](SpyLog& Log) { Log.FindCloses.push_back(Find); });
    return result;
}

HANDLE WINAPI SpyCreateFileW(LPCWSTR Name, DWORD Access, DWORD Share,
                             LPSECURITY_ATTRIBUTES Security, DWORD Disposition,
                             DWORD FlagsAndAttributes, HANDLE Template) {
    const HANDLE result =
        SpyRules.OpenFile
            ? SpyRules.OpenFile(Name, Access, Share, Disposition, FlagsAndAttributes)
            : SpyReal.CreateFileW(Name, Access, Share, Security, Disposition, FlagsAndAttributes,
                                  Template);
    Record("CreateFileW", [&](SpyLog& Log) {
        // Security and Template are logged only as present or absent; a rule is not given them.
        Log.FileOpens.push_back({TextOf(Name), Access, Share, Security != nullptr, Disposition,
                                 FlagsAndAttributes, Template != nullptr, result});
    });
    return result;
}

BOOL WINAPI SpyCloseHandle(HANDLE Handle) {
    const BOOL result = RealCloseHandle(Handle);
    Record("CloseHandle", [&](SpyLog& Log) { Log.HandleCloses.push_back(Handle); });
    return result;
}

// Entering is recorded once the lock is held, and leaving while it still is. A thread that is
// waiting therefore does not show up as an enter, and the log's order matches the order of
// ownership. The log's lock is taken inside the watched one, not the other way round.
void WINAPI SpyEnterCriticalSection(LPCRITICAL_SECTION Lock) {
    RealEnter(Lock);
    Record("EnterCriticalSection", [&](SpyLog& Log) { ++Log.Locks[Lock].Enters; });
}

void WINAPI SpyLeaveCriticalSection(LPCRITICAL_SECTION Lock) {
    Record("LeaveCriticalSection", [&](SpyLog& Log) { ++Log.Locks[Lock].Leaves; });
    RealLeave(Lock);
}

struct PluginImport {
    unsigned Group;
    const char* Dll;
    const char* Function;
    const void* Replacement;
};

// Gives replacements of different signatures one pointer type, so that they fit in one table.
template <typename Proc>
const void* Code(Proc Function) {
    return reinterpret_cast<const void*>(Function);
}

// PluginSpy walks this table and hooks the rows whose group bit is set. A function to be watched
// needs a row here as well as a spy function.
const PluginImport PluginImports[] = {
    {SpyRegistry, "advapi32.dll", "RegOpenKeyExW", Code(&SpyRegOpenKeyExW)},
    {SpyRegistry, "advapi32.dll", "RegQueryValueExW", Code(&SpyRegQueryValueExW)},
    {SpyRegistry, "advapi32.dll", "RegCloseKey", Code(&SpyRegCloseKey)},
    {SpyFiles, "kernel32.dll", "GetFileAttributesW", Code(&SpyGetFileAttributesW)},
    {SpyFiles, "kernel32.dll", "GetLastError", Code(&SpyGetLastError)},
    {SpyFiles, "kernel32.dll", "FindFirstFileW", Code(&SpyFindFirstFileW)},
    {SpyFiles, "kernel32.dll", "FindClose", Code(&SpyFindClose)},
    {SpyFiles, "kernel32.dll", "CreateFileW", Code(&SpyCreateFileW)},
    {SpyFiles, "kernel32.dll", "CloseHandle", Code(&SpyCloseHandle)},
    {SpyLocks, "kernel32.dll", "EnterCriticalSection", Code(&SpyEnterCriticalSection)},
    {SpyLocks, "kernel32.dll", "LeaveCriticalSection", Code(&SpyLeaveCriticalSection)},
};

}  // namespace

// The values are assigned by position, so their order must follow the struct's members. Each
// lookup takes its pointer type from the member it fills.
const SpyRealFunctions SpyReal = {
    Advapi<decltype(SpyRealFunctions::RegOpenKeyExW)>("RegOpenKeyExW"),
    Advapi<decltype(SpyRealFunctions::RegQueryValueExW)>("RegQueryValueExW"),
    Advapi<decltype(SpyRealFunctions::RegCloseKey)>("RegCloseKey"),
    Kernel<decltype(SpyRealFunctions::GetFileAttributesW)>("GetFileAttributesW"),
    Kernel<decltype(SpyRealFunctions::FindFirstFileW)>("FindFirstFileW"),
    Kernel<decltype(SpyRealFunctions::CreateFileW)>("CreateFileW"),
};

// The spy functions read the rules without taking the log's lock, so changing one while calls are
// running would be a race.
SpyRuleSet SpyRules;

// The log and the rules are reset before the first hook goes in, so no call meets leftovers of an
// earlier spy. Groups is a bit mask: 3 selects the registry (1) and files (2). If one import is
// not found the exception leaves the constructor, and the hooks already in Hooks are undone as
// that member is destroyed.
PluginSpy::PluginSpy(HMODULE Module, unsigned Groups) {
    ClearLog();
    SpyRules = SpyRuleSet();
    for (const PluginImport& watched : PluginImports)
        if (Groups & watched.Group)
            Hooks.push_back(
                std::make_unique<ImportHook>(Module, watched.Dll, watched.Function, watched.Replacement));
}

PluginSpy::~PluginSpy() {
    // The hooks go first, so that calls made from here on reach Windows directly before the rules
    // and the log are emptied.
    Hooks.clear();
    SpyRules = SpyRuleSet();
    ClearLog();
}

// Returning a copy lets the caller examine it without holding the lock while other threads go on
// recording.
SpyLog PluginSpy::Log() const {
    RealEnter(LogLock());
    SpyLog copy = Recorded;
    RealLeave(LogLock());
    return copy;
}

void PluginSpy::ClearLog() {
    RealEnter(LogLock());
    Recorded = SpyLog();
    RealLeave(LogLock());
}

// Compared lock by lock, because totals can hide an error: enters 2 and 1 against leaves 1 and 2
// both add up to 3. An empty log counts as balanced.
bool LocksBalanced(const SpyLog& Log) {
    for (const auto& lock : Log.Locks)
        if (lock.second.Enters != lock.second.Leaves) return false;
    return true;
}

int LockEnters(const SpyLog& Log) {
    int enters = 0;
    for (const auto& lock : Log.Locks) enters += lock.second.Enters;
    return enters;
}

// Counts per handle value, because Windows may hand out the same value again after a close: two
// opens and two closes of one value end at 0. All opens are counted before the closes, so the
// order between them is not checked.
bool KeysClosedOnce(const SpyLog& Log) {
    std::map<HKEY, int> open;
    for (const KeyOpen& call : Log.KeyOpens)
        if (call.Result == ERROR_SUCCESS) ++open[call.Key];
    // A key that was not opened starts at 0 and drops to -1, which also catches a second close.
    for (HKEY key : Log.KeyCloses)
        if (--open[key] < 0) return false;
    // A count still above zero is a key left open.
    for (const auto& key : open)
        if (key.second != 0) return false;
    return true;
}
