#include "startup.h"

#include <vector>

#include "mimetable.h"

CRITICAL_SECTION ValueLock;
HMODULE PluginModule = nullptr;
UINT AnsiCodePage = CP_ACP;

namespace {
// Whether start-up has done its work in this load of the DLL. Attach and
// detach of one DLL are delivered one at a time, so no atomics are needed.
bool Started = false;
bool Stopped = false;
}  // namespace

void InitPlugin() {
    try {
        LoadMimeTypes();
    } catch (...) {
        // A missing or unreadable table leaves fields 2 and 3 empty; the
        // load itself must go on, silently.
    }
}

void PluginEntry(int Reason) {
    switch (Reason) {
        case DLL_PROCESS_ATTACH:
            try {
                InitPlugin();
            } catch (...) {
            }
            break;
        case DLL_PROCESS_DETACH:
            DeleteCriticalSection(&ValueLock);
            break;
        default:
            break;
    }
}

void InitializeCorvane() {
    if (Started) return;
    InitializeCriticalSection(&ValueLock);
    Started = true;
    PluginEntry(DLL_PROCESS_ATTACH);
}

void FinalizeCorvane() {
    if (!Started || Stopped) return;
    Stopped = true;
    PluginEntry(DLL_PROCESS_DETACH);
    // The field names and DefaultMimeType are constant data: nothing to free.
    std::vector<TMIME_Full_Info>().swap(MimeList);
}
