// The two look-ups of an extension's key under HKEY_CLASSES_ROOT. Both read
// only; both throw std::runtime_error for a value that is not text or a data
// read that fails after its size query, after closing the key.
#pragma once

#include <string>
#include <string_view>

// The key's "Content Type" value, lower-cased and trimmed; a copy of Fallback
// where the registry gives nothing usable.
std::wstring GetMimeTypeFromRegistry(const std::wstring& Ext, std::wstring_view Fallback);

// The key's default value, lower-cased and trimmed; empty where the registry
// gives nothing usable.
std::wstring GetDefaultFromRegistry(const std::wstring& Ext);

// Code units A to Z lowered, nothing else touched: no locale is consulted.
void LowerAsciiInPlace(std::wstring& Text);
