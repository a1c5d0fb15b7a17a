// The DLL's entry point. The tool chain's start-up code has set up the C++
// run-time before DllMain sees process attach, and tears it down only after
// DllMain has returned from process detach, so start-up and shut-down always
// run with the run-time intact. Everything here runs under the loader lock.
#include <windows.h>

#include "startup.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE Instance, DWORD Reason, LPVOID) {
    switch (Reason) {
        case DLL_PROCESS_ATTACH:
            PluginModule = Instance;
            AnsiCodePage = GetACP();
            InitializeCorvane();
            break;
        case DLL_PROCESS_DETACH:
            FinalizeCorvane();
            break;
        default:
            // Thread attach and detach run no plug-in code.
            break;
    }
    return TRUE;
}
