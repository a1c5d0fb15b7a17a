// The plug-in's four fields, in field-index order.
#pragma once

constexpr unsigned FieldCount = 4;

extern const char* const FieldNames[FieldCount];
extern const int FieldTypes[FieldCount];

// Writes the field's name (cut to BufferSize - 1 bytes) and an empty units
// text; returns the field type, or 0 past the last field.
int ListField(int FieldIndex, char* NameBuffer, char* UnitsBuffer, int BufferSize);
