#include "registry.h"

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <type_traits>

namespace {

struct KeyCloser {
    void operator()(HKEY Key) const { RegCloseKey(Key); }
};
using KeyOwner = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Tried in this order; no WOW64 view bit, so each build reads the view of
// its own width.
constexpr REGSAM OpenMasks[] = {KEY_READ, STANDARD_RIGHTS_READ | KEY_QUERY_VALUE |
                                                 KEY_ENUMERATE_SUB_KEYS,
                                KEY_QUERY_VALUE};

KeyOwner OpenExtensionKey(const std::wstring& KeyName) {
    for (REGSAM mask : OpenMasks) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, KeyName.c_str(), 0, mask, &key) == ERROR_SUCCESS)
            return KeyOwner(key);
    }
    return KeyOwner();
}

[[noreturn]] void Fail(const char* Format, const char* ValueName) {
    std::string message(Format);
    message.replace(message.find("%s"), 2, ValueName);
    throw std::runtime_error(message);
}

// The text of the value, up to its first zero unit; empty where the value is
// missing or has size 0.
std::wstring ReadText(HKEY Key, const wchar_t* ValueName, const char* NameForMessage) {
    DWORD type = REG_NONE, size = 0;
    if (RegQueryValueExW(Key, ValueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::wstring();
    if (size == 0) return std::wstring();

    // Room for every byte, an odd last one included; only whole units count.
    std::wstring text((size + 1) / 2, L'\0');
    DWORD readSize = size;
    if (RegQueryValueExW(Key, ValueName, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]),
                         &readSize) != ERROR_SUCCESS)
        Fail("Failed to get data for '%s'", NameForMessage);
    if (type != REG_SZ && type != REG_EXPAND_SZ) Fail("Invalid data type for '%s'", NameForMessage);

    text.resize(readSize / 2);
    const size_t zero = text.find(L'\0');
    if (zero != std::wstring::npos) text.resize(zero);
    return text;
}

void Normalise(std::wstring& Text) {
    LowerAsciiInPlace(Text);
    size_t first = 0, last = Text.size();
    while (first < last && Text[first] <= 32) ++first;
    while (last > first && Text[last - 1] <= 32) --last;
    Text.erase(last);
    Text.erase(0, first);
}

// The normalised text of one value of the extension's key; false where the
// extension names no key that can be opened.
bool ReadExtensionValue(const std::wstring& Ext, const wchar_t* ValueName,
                        const char* NameForMessage, std::wstring& Text) {
    if (Ext.empty() || Ext[0] != L'.') return false;
    std::wstring keyName(Ext);
    LowerAsciiInPlace(keyName);
    KeyOwner key = OpenExtensionKey(keyName);
    if (!key) return false;
    Text = ReadText(key.get(), ValueName, NameForMessage);
    Normalise(Text);
    return true;
}

}  // namespace

void LowerAsciiInPlace(std::wstring& Text) {
    for (wchar_t& unit : Text)
        if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit + 0x20);
}

std::wstring GetMimeTypeFromRegistry(const std::wstring& Ext, std::wstring_view Fallback) {
    std::wstring text;
    if (!ReadExtensionValue(Ext, L"Content Type", "Content Type", text) || text.empty())
        return std::wstring(Fallback);
    return text;
}

std::wstring GetDefaultFromRegistry(const std::wstring& Ext) {
    std::wstring text;
    if (!ReadExtensionValue(Ext, L"", "", text)) return std::wstring();
    return text;
}
