// The plug-in's four fields, in field-index order, and their listing.
#pragma once

#include <cstddef>
#include <cstring>

#include "hostapi.h"

constexpr unsigned FieldCount = 4;

// Constant data: complete before any start-up code runs, never freed.
inline constexpr const char* FieldNames[FieldCount] = {
    "Mime Type from Registry",
    "Default",
    "Mime Type List",
    "Description List",
};

inline constexpr int FieldTypes[FieldCount] = {
    FieldTypeUnicodeText,
    FieldTypeUnicodeText,
    FieldTypeUnicodeText,
    FieldTypeUnicodeText,
};

constexpr size_t ConstantLength(const char* Text) {
    size_t length = 0;
    while (Text[length] != '\0') ++length;
    return length;
}

// Known when the DLL is built, so that a listing measures nothing.
inline constexpr size_t FieldNameLengths[FieldCount] = {
    ConstantLength(FieldNames[0]),
    ConstantLength(FieldNames[1]),
    ConstantLength(FieldNames[2]),
    ConstantLength(FieldNames[3]),
};

// Copies Count bytes, at most 32, in a few fixed-size moves that the compiler
// inlines: a call into the C run-time's memcpy costs more than the rest of a
// listing. Moves that overlap write the same bytes twice and nothing outside
// Count.
inline void CopyShort(char* To, const char* From, size_t Count) {
    if (Count >= 16) {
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

static_assert(FieldNameLengths[0] <= 32 && FieldNameLengths[1] <= 32 &&
                  FieldNameLengths[2] <= 32 && FieldNameLengths[3] <= 32,
              "CopyShort copies names of at most 32 bytes");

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
