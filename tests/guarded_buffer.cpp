/*
 * Lays out a buffer that ends exactly at an inaccessible page and later tells what was written
 * into it or in front of it. The constructor fills the margin and the buffer with different
 * patterns, and the checks compare the memory with those patterns, so a write that happens to
 * store the fill value goes unnoticed.
 */
#include <windows.h>

#include "guarded_buffer.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {
constexpr size_t MarginBytes = 64;
constexpr unsigned char MarginFill = 0xA5;

size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}
}  // namespace

GuardedBuffer::GuardedBuffer(int Size, unsigned char FillByte) : Fill(FillByte) {
    const size_t page = PageSize();
    const size_t size = Size > 0 ? static_cast<size_t>(Size) : 0;
    // Rounds buffer plus margin up to whole pages. With 4096-byte pages a size of 4032 needs one
    // page and 4033 needs two; the guard page is added afterwards.
    const size_t dataPages = (size + MarginBytes + page - 1) / page;
    RegionSize = (dataPages + 1) * page;
    Region = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, RegionSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!Region) throw std::runtime_error("VirtualAlloc failed");
    unsigned char* guard = Region + dataPages * page;
    DWORD old;
    if (!VirtualProtect(guard, page, PAGE_NOACCESS, &old))
        throw std::runtime_error("VirtualProtect failed");
    // The margin pattern covers all data pages first, then the buffer's own fill replaces it from
    // Start on.
    std::memset(Region, MarginFill, guard - Region);
    Start = guard - size;
    std::memset(Start, Fill, size);
    // A negative size is kept as given, and the loops over Length then run zero times.
    Length = Size;
}

GuardedBuffer::~GuardedBuffer() { VirtualFree(Region, 0, MEM_RELEASE); }

size_t GuardedBuffer::ChangedBytes() const {
    size_t changed = 0;
    const unsigned char* bytes = static_cast<const unsigned char*>(Start);
    for (int i = 0; i < Length; ++i)
        if (bytes[i] != Fill) ++changed;
    return changed;
}

bool GuardedBuffer::MarginIntact() const {
    for (const unsigned char* p = Region; p < static_cast<const unsigned char*>(Start); ++p)
        if (*p != MarginFill) return false;
    return true;
}

bool GuardedBuffer::Untouched() const { return ChangedBytes() == 0 && MarginIntact(); }

std::vector<unsigned char> GuardedBuffer::Bytes() const {
    const unsigned char* bytes = static_cast<const unsigned char*>(Start);
    return std::vector<unsigned char>(bytes, bytes + (Length > 0 ? Length : 0));
}

std::wstring GuardedBuffer::Text() const {
    std::wstring text;
    const unsigned char* bytes = static_cast<const unsigned char*>(Start);
    // Units are put together from bytes, low byte first, since Start may be an odd address. A
    // single byte left at the end is ignored.
    for (int i = 0; i + 1 < Length; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) break;
        text += unit;
    }
    return text;
}
