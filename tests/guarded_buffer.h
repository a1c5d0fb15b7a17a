// A host buffer whose last byte lies right before a PAGE_NOACCESS page, so
// that a write past its end faults at once. It is prefilled, and the bytes in
// front of it on the same page are a prefilled margin, so that a test can
// also prove that nothing was written before it or into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct GuardedBuffer {
    // Size may be 0 or negative: the buffer then starts at the guard page.
    explicit GuardedBuffer(int Size, unsigned char Fill = 0xCD);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    void* Data() const { return Start; }
    char* Chars() const { return static_cast<char*>(Start); }
    int Size() const { return Length; }
    // Bytes of the buffer that differ from the fill byte.
    size_t ChangedBytes() const;
    // True while no byte of the buffer nor of its front margin has changed.
    bool Untouched() const;
    // True while the margin in front of the buffer is as it was filled.
    bool MarginIntact() const;
    // The buffer's bytes.
    std::vector<unsigned char> Bytes() const;
    // The buffer read as UTF-16 up to its first zero unit (or its end).
    std::wstring Text() const;
    unsigned char Fill;

private:
    unsigned char* Region = nullptr;
    size_t RegionSize = 0;
    void* Start = nullptr;
    int Length = 0;
};
