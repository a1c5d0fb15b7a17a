// The DLL's entry point. The tool chain's start-up code has set up the C++
// run-time before DllMain sees process attach, and tears it down only after
// DllMain has returned from process detach, so start-up and shut-down always
// run with the run-time intact. Everything here runs under the loader lock.
#include <windows.h>

#include "runtimelocks.h"
#include "startup.h"

// libstdc++'s own clean-up of its exception emergency pool, which it
// otherwise never frees.
namespace __gnu_cxx {
void __freeres();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE Instance, DWORD Reason, LPVOID) {
    switch (Reason) {
        case DLL_PROCESS_ATTACH:
            PluginModule = Instance;
            AnsiCodePage = GetACP();
            InitializeCorvane();
            break;
        case DLL_PROCESS_DETACH:
            FinalizeCorvane();
            // The run-time is linked into the DLL, so its pool is ours alone;
            // without this every unload would leave it behind in the heap.
            __gnu_cxx::__freeres();
            ReleaseRuntimeLocks();
            break;
        default:
            // Thread attach and detach run no plug-in code.
            break;
    }
    return TRUE;
}
