// The plug-in's exports: the host's content-plug-in interface. No exception
// leaves any of them.
#include <cstring>
#include <string>

#include "fieldtable.h"
#include "hostapi.h"
#include "startup.h"
#include "valuerequest.h"

extern "C" {

int CORVANE_CALL ContentGetSupportedField(int FieldIndex, char* NameBuffer, char* UnitsBuffer,
                                          int BufferSize) {
    return ListField(FieldIndex, NameBuffer, UnitsBuffer, BufferSize);
}

int CORVANE_CALL ContentGetValueW(const WCHAR* FileName, int FieldIndex, int /*UnitIndex*/,
                                  void* ValueBuffer, int BufferSize, int Flags) {
    try {
        return GetValue(FileName, FieldIndex, ValueBuffer, BufferSize, Flags);
    } catch (...) {
        // A registry value that is not text, a failed data read or exhausted
        // memory: the lock is already left and nothing was written.
        return ResultFieldEmpty;
    }
}

int CORVANE_CALL ContentGetValue(const char* FileName, int FieldIndex, int UnitIndex,
                                 void* ValueBuffer, int BufferSize, int Flags) {
    try {
        std::wstring name;
        const size_t length = FileName ? std::strlen(FileName) : 0;
        if (length > 0 && length <= 0x7FFFFFFF) {
            // Every 8-bit code page gives at most one unit per byte.
            name.resize(length);
            const int units = MultiByteToWideChar(AnsiCodePage, 0, FileName,
                                                  static_cast<int>(length), &name[0],
                                                  static_cast<int>(length));
            name.resize(units > 0 ? static_cast<size_t>(units) : 0);
        }
        return ContentGetValueW(name.c_str(), FieldIndex, UnitIndex, ValueBuffer, BufferSize,
                                Flags);
    } catch (...) {
        return ResultFieldEmpty;
    }
}

void CORVANE_CALL ContentGetDetectString(char* /*DetectBuffer*/, int /*BufferSize*/) {
    // No detect string: the host offers the fields for every file.
}

void CORVANE_CALL ContentSetDefaultParams(TContentDefaultParams* /*DefaultParams*/) {
    // Corvane has no settings, so nothing of the record is used.
}

void CORVANE_CALL ContentSendStateInformationW(int /*State*/, const WCHAR* /*Path*/) {
    // Nothing is cached, so no change of state needs an answer.
}

}  // extern "C"
