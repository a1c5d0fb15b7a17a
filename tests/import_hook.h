// Replaces one function that a loaded module imports, by rewriting its slot
// in the module's import address table, so that a test can count the calls
// the module makes or make them fail. Only the patched module is affected:
// the test program's own calls still reach Windows unless the program itself
// is patched. The slot gets its old value back when the owner goes.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ImportHook {
    // Dll is matched without regard to case; where the module imports the
    // function from no DLL of that name, an api-ms-win-* set that exports it
    // under the same name counts as well. Throws where no slot is found.
    ImportHook(HMODULE Module, const char* Dll, const char* Function, const void* Replacement);
    ~ImportHook();
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    // What the slot held before: the function a replacement passes calls on to.
    void* Original() const { return Saved; }
    template <typename Proc>
    Proc OriginalAs() const {
        return reinterpret_cast<Proc>(Saved);
    }
    // For a module unloaded since: its slot went with its image, so nothing
    // is put back.
    void ForgetSlot() { Slot = nullptr; }

private:
    void** Slot = nullptr;
    void* Saved = nullptr;
};

// The test program itself, for hooks on the plug-in code linked into it.
HMODULE TestProgram();

// A spy on the plug-in's calls into Windows: it hooks the registry, file and
// lock functions of one module, records every call in SpyLog, and lets a
// test replace any of them through SpyRules. Only one spy exists at a time.
struct KeyOpen {
    HKEY Root;
    std::wstring Name;
    DWORD Options;
    REGSAM Mask;
    LONG Result;
    HKEY Key;  // null unless Result is ERROR_SUCCESS
};

struct ValueQuery {
    HKEY Key;
    std::wstring Name;
    bool WithData;
    LONG Result;
};

struct FileOpen {
    std::wstring Name;
    DWORD Access, Share;
    bool Security;
    DWORD Disposition, FlagsAndAttributes;
    bool Template;
    HANDLE Result;
};

struct LockUse {
    int Enters = 0, Leaves = 0;
};

struct SpyLog {
    std::vector<std::string> Order;  // every hooked call, by function name
    std::vector<KeyOpen> KeyOpens;
    std::vector<ValueQuery> ValueQueries;
    std::vector<HKEY> KeyCloses;
    std::vector<std::wstring> AttributeQueries;
    std::vector<std::wstring> FindFirsts;
    std::vector<HANDLE> FindResults;
    std::vector<HANDLE> FindCloses;
    std::vector<FileOpen> FileOpens;
    std::vector<HANDLE> HandleCloses;
    std::map<const void*, LockUse> Locks;
};

// The real functions, for rules that pass a call on.
struct SpyRealFunctions {
    LONG(WINAPI* RegOpenKeyExW)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
    LONG(WINAPI* RegQueryValueExW)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
    LONG(WINAPI* RegCloseKey)(HKEY);
    DWORD(WINAPI* GetFileAttributesW)(LPCWSTR);
    HANDLE(WINAPI* FindFirstFileW)(LPCWSTR, LPWIN32_FIND_DATAW);
    HANDLE(WINAPI* CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
};
extern const SpyRealFunctions SpyReal;

// Replacements: where one is set, it answers instead of Windows (setting the
// last error itself where it fails). Set them before the calls start.
struct SpyRuleSet {
    std::function<LONG(HKEY Root, LPCWSTR Name, DWORD Options, REGSAM Mask, PHKEY Key)> OpenKey;
    std::function<LONG(HKEY Key, LPCWSTR Name, LPDWORD Type, LPBYTE Data, LPDWORD Size)>
        QueryValue;
    std::function<DWORD(LPCWSTR Name)> Attributes;
    std::function<HANDLE(LPCWSTR Name, LPWIN32_FIND_DATAW Found)> FindFirst;
    std::function<HANDLE(LPCWSTR Name, DWORD Access, DWORD Share, DWORD Disposition,
                         DWORD FlagsAndAttributes)>
        OpenFile;
};
extern SpyRuleSet SpyRules;

enum SpyGroups : unsigned {
    SpyRegistry = 1,  // RegOpenKeyExW, RegQueryValueExW, RegCloseKey
    SpyFiles = 2,     // GetFileAttributesW, GetLastError, FindFirstFileW, FindClose,
                      // CreateFileW, CloseHandle
    SpyLocks = 4,     // EnterCriticalSection, LeaveCriticalSection
    SpyAll = 7,
};

// Hooks the given groups of Module's imports, with an empty log and no rules;
// the hooks, the log's contents and the rules go with it. SpyLocks must not
// be used on the test program itself, whose spy guards its log with a lock.
struct PluginSpy {
    PluginSpy(HMODULE Module, unsigned Groups);
    ~PluginSpy();
    PluginSpy(const PluginSpy&) = delete;
    PluginSpy& operator=(const PluginSpy&) = delete;

    // A copy of the log so far, safe while calls are still running.
    SpyLog Log() const;
    void ClearLog();

private:
    std::vector<std::unique_ptr<ImportHook>> Hooks;
};

// True where every lock that the log shows was left as often as entered.
bool LocksBalanced(const SpyLog& Log);
// Enters of all locks together.
int LockEnters(const SpyLog& Log);
// True where every key that the log shows opened was closed exactly once,
// and nothing else was closed.
bool KeysClosedOnce(const SpyLog& Log);
