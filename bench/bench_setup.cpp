/*
 * Sets up and takes down what the benchmark runs against. The process id goes into the folder name
 * and the key's extension, which keeps the scenes of two running benchmarks apart. Each failed
 * step ends in Fatal, which throws, so BenchScene undoes a half-built scene through the same
 * Remove that its destructor uses, and a LoadedDll that exists has a module.
 */
#include "bench_setup.h"

#include <stdexcept>

// The outer spaces and capitals are there on purpose: the check before timing expects the
// normalised text below, so a plug-in that returned the value unchanged would fail it.
const wchar_t* const BenchContentType = L"  Text/X-Corvane-Bench ";
const wchar_t* const BenchDefault = L"CorvaneBench.File";
const wchar_t* const BenchContentTypeNormalised = L"text/x-corvane-bench";
const wchar_t* const BenchDefaultNormalised = L"corvanebench.file";

void Fatal(const std::string& Message) { throw std::runtime_error(Message); }

// Lossy: each UTF-16 unit from 128 up becomes one question mark, so a surrogate pair gives two.
std::string Narrow(const std::wstring& Text) {
    std::string out;
    for (wchar_t unit : Text) out += unit < 128 ? static_cast<char>(unit) : '?';
    return out;
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path, length);
    // The + 1 keeps the backslash, so callers can append a file name directly: C:\b\x.exe gives
    // C:\b\.
    return full.substr(0, full.find_last_of(L'\\') + 1);
}

#if defined(__i386__)
std::wstring PluginFileName() { return L"Corvane.wdx"; }
std::wstring EmptyFileName() { return L"BenchEmpty.wdx"; }
#else
std::wstring PluginFileName() { return L"Corvane.w64"; }
std::wstring EmptyFileName() { return L"BenchEmpty.w64"; }
#endif

namespace {

std::wstring MakeFile(const std::wstring& Folder, const std::wstring& Name) {
    const std::wstring full = Folder + L"\\" + Name;
    HANDLE file = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fatal("cannot create " + Narrow(full));
    // Opened with share mode 0, the file could be neither opened for reading nor deleted by others
    // while this handle lived.
    CloseHandle(file);
    return full;
}

void SetText(HKEY Key, const wchar_t* Name, const wchar_t* Text) {
    // The size of a REG_SZ value is in bytes and includes the ending zero: three letters take (3 +
    // 1) * 2 = 8.
    const DWORD bytes = static_cast<DWORD>((wcslen(Text) + 1) * sizeof(wchar_t));
    if (RegSetValueExW(Key, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Text), bytes) !=
        ERROR_SUCCESS)
        Fatal("cannot set a value of the benchmark's key");
}

}  // namespace

BenchScene::BenchScene() {
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    Folder = std::wstring(temp) + L"corvane-bench-" + id;
    // Outside the try block: a folder that already exists fails here too, so Remove never runs on
    // one that this scene did not create.
    if (!CreateDirectoryW(Folder.c_str(), nullptr)) Fatal("cannot create " + Narrow(Folder));
    // A constructor that throws gets no destructor call, hence the clean-up in the handler.
    try {
        KeyExt = L".cvbench" + id;
        NoKeyExt = L".cvbenchnokey" + id;
        FrontFile = MakeFile(Folder, L"front.7z");
        LastFile = MakeFile(Folder, L"last.xof");
        NoRowFile = MakeFile(Folder, L"norow.cvbenchnorow");
        KeyFile = MakeFile(Folder, L"key" + KeyExt);
        NoKeyFile = MakeFile(Folder, L"nokey" + NoKeyExt);

        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, KeyExt.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &Key, nullptr) != ERROR_SUCCESS) {
            Key = nullptr;
            Fatal("cannot create HKEY_CLASSES_ROOT\\" + Narrow(KeyExt));
        }
        SetText(Key, L"Content Type", BenchContentType);
        SetText(Key, L"", BenchDefault);
    } catch (...) {
        Remove();
        throw;
    }
}

BenchScene::~BenchScene() { Remove(); }

void BenchScene::Remove() {
    if (Key) {
        RegCloseKey(Key);
        RegDeleteKeyW(HKEY_CLASSES_ROOT, KeyExt.c_str());
        Key = nullptr;
    }
    // A path is still empty if its file was not reached. The files go first, since
    // RemoveDirectoryW removes only an empty folder.
    for (const std::wstring* file : {&FrontFile, &LastFile, &NoRowFile, &KeyFile, &NoKeyFile})
        if (!file->empty()) DeleteFileW(file->c_str());
    RemoveDirectoryW(Folder.c_str());
}

LoadedDll::LoadedDll(const std::wstring& Path) {
    Module = LoadLibraryW(Path.c_str());
    if (!Module) Fatal("LoadLibraryW failed: " + Narrow(Path));
}

LoadedDll::~LoadedDll() { FreeLibrary(Module); }

void* LoadedDll::Export(const char* Name) const {
    void* address = reinterpret_cast<void*>(GetProcAddress(Module, Name));
    if (!address) Fatal(std::string("export missing: ") + Name);
    return address;
}

long long FileBytes(const std::wstring& Path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // Widened before the shift, as a DWORD has just 32 bits: high 1 and low 5 give 4294967301.
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}
