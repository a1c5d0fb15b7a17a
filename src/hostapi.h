// Declarations of the host's content-plug-in interface, as far as Corvane
// uses it: the calling convention, the codes that cross the boundary and the
// six exports.
#pragma once

#include <windows.h>

// Every export uses stdcall in the 32-bit build; on x86-64 the attribute is
// ignored and the platform's one convention applies.
#if defined(_M_IX86) || defined(__i386__)
#define CORVANE_CALL __stdcall
#else
#define CORVANE_CALL
#endif

// Field type: a Unicode text field; also the result of a value request that
// delivered a value.
constexpr int FieldTypeUnicodeText = 11;

// Results of a value request.
constexpr int ResultFieldEmpty = -3;
constexpr int ResultDelayed = 0;

// Result of the field listing past the last field.
constexpr int ResultNoMoreFields = 0;

// Bit of a value request's Flags: the host would rather wait than block now.
constexpr int FlagDelayIfSlow = 1;

// The host's default-parameters record. Corvane never reads it, so its
// layout stays unknown here.
struct TContentDefaultParams;

extern "C" {

int CORVANE_CALL ContentGetSupportedField(int FieldIndex, char* NameBuffer,
                                          char* UnitsBuffer, int BufferSize);

int CORVANE_CALL ContentGetValueW(const WCHAR* FileName, int FieldIndex,
                                  int UnitIndex, void* ValueBuffer,
                                  int BufferSize, int Flags);

int CORVANE_CALL ContentGetValue(const char* FileName, int FieldIndex,
                                 int UnitIndex, void* ValueBuffer,
                                 int BufferSize, int Flags);

void CORVANE_CALL ContentGetDetectString(char* DetectBuffer, int BufferSize);

void CORVANE_CALL ContentSetDefaultParams(TContentDefaultParams* DefaultParams);

void CORVANE_CALL ContentSendStateInformationW(int State, const WCHAR* Path);

}  // extern "C"
