/*
 * Holds the names and types of the fields as constant arrays that share one index order.
 */
#include "fieldtable.h"

namespace {
constexpr char Name0[] = "Mime Type from Registry";
constexpr char Name1[] = "Default";
constexpr char Name2[] = "Mime Type List";
constexpr char Name3[] = "Description List";

// sizeof counts the ending zero, hence the - 1: "Default" gives 8 - 1 = 7. ListField copies by
// these lengths without measuring.
static_assert(FieldNameLengths[0] == sizeof Name0 - 1 && FieldNameLengths[1] == sizeof Name1 - 1 &&
                  FieldNameLengths[2] == sizeof Name2 - 1 &&
                  FieldNameLengths[3] == sizeof Name3 - 1,
              "FieldNameLengths must match the names");
}  // namespace

// Constant data: complete before any start-up code runs, never freed.
const char* const FieldNames[FieldCount] = {Name0, Name1, Name2, Name3};

const int FieldTypes[FieldCount] = {
    FieldTypeUnicodeText,
    FieldTypeUnicodeText,
    FieldTypeUnicodeText,
    FieldTypeUnicodeText,
};
