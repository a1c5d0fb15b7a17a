// The plug-in's four fields, in field-index order.
#pragma once

#include <cstddef>
#include <cstring>

#include "hostapi.h"

constexpr unsigned FieldCount = 4;

extern const char* const FieldNames[FieldCount];
extern const int FieldTypes[FieldCount];

// The names' lengths without their zero, known when the DLL is built so that
// a listing measures nothing; checked against the names in fieldtable.cpp.
constexpr size_t FieldNameLengths[FieldCount] = {23, 7, 14, 16};

// Copies Count bytes in a few fixed-size moves that the compiler inlines:
// a call into the C run-time's memcpy costs more than the rest of a listing.
// Moves that overlap write the same bytes twice and nothing outside Count.
inline void CopyShort(char* To, const char* From, size_t Count) {
    if (Count > 32) {
        std::memcpy(To, From, Count);
    } else if (Count >= 16) {
        std::memcpy(To, From, 16);
        std::memcpy(To + Count - 16, From + Count - 16, 16);
    } else if (Count >= 8) {
        std::memcpy(To, From, 8);
        std::memcpy(To + Count - 8, From + Count - 8, 8);
    } else if (Count >= 4) {
        std::memcpy(To, From, 4);
        std::memcpy(To + Count - 4, From + Count - 4, 4);
    } else if (Count >= 2) {
        std::memcpy(To, From, 2);
        std::memcpy(To + Count - 2, From + Count - 2, 2);
    } else if (Count == 1) {
        To[0] = From[0];
    }
}

// Writes the field's name (cut to BufferSize - 1 bytes) and an empty units
// text; returns the field type, or 0 past the last field. Inline, so that the
// export that calls it costs no second call.
inline int ListField(int FieldIndex, char* NameBuffer, char* UnitsBuffer, int BufferSize) {
    // Taken as unsigned, every negative index is past the last field too.
    const unsigned index = static_cast<unsigned>(FieldIndex);
    if (index >= FieldCount) return ResultNoMoreFields;

    // With no room even for the zero byte, the name buffer is left alone.
    if (BufferSize > 0) {
        const size_t length = FieldNameLengths[index];
        const size_t room = static_cast<size_t>(BufferSize) - 1;
        const size_t n = length < room ? length : room;
        CopyShort(NameBuffer, FieldNames[index], n);
        NameBuffer[n] = '\0';
    }
    UnitsBuffer[0] = '\0';
    return FieldTypes[index];
}
