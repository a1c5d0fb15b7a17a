#include "fieldtable.h"

#include <cstring>

#include "hostapi.h"

// Constant data: complete before any start-up code runs, never freed.
const char* const FieldNames[FieldCount] = {
    "Mime Type from Registry",
    "Default",
    "Mime Type List",
    "Description List",
};

const int FieldTypes[FieldCount] = {
    FieldTypeUnicodeText,
    FieldTypeUnicodeText,
    FieldTypeUnicodeText,
    FieldTypeUnicodeText,
};

int ListField(int FieldIndex, char* NameBuffer, char* UnitsBuffer, int BufferSize) {
    // Taken as unsigned, every negative index is past the last field too.
    const unsigned index = static_cast<unsigned>(FieldIndex);
    if (index >= FieldCount) return ResultNoMoreFields;

    // With no room even for the zero byte, the name buffer is left alone.
    if (BufferSize > 0) {
        const size_t length = std::strlen(FieldNames[index]);
        const size_t room = static_cast<size_t>(BufferSize) - 1;
        const size_t n = length < room ? length : room;
        std::memcpy(NameBuffer, FieldNames[index], n);
        NameBuffer[n] = '\0';
    }
    UnitsBuffer[0] = '\0';
    return FieldTypes[index];
}
