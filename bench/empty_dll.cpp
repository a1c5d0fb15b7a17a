// The benchmark's floor DLL: exports with the signatures of the plug-in's
// value request and field listing that do nothing, and no DllMain, so its
// load costs only what the tool chain's own start-up costs.
#include "hostapi.h"

extern "C" {

int CORVANE_CALL EmptyGetValueW(const WCHAR*, int, int, void*, int, int) { return 0; }

int CORVANE_CALL EmptyGetSupportedField(int, char*, char*, int) { return 0; }

}  // extern "C"
