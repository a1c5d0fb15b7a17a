// The GCC run-time that is linked into the DLL makes a semaphore for each of
// its internal locks (the 32-bit unwinder's frame registry, the emulated
// thread-local storage behind exceptions) and a TLS index for that storage,
// and never gives them back: a process that loads and unloads the plug-in
// would lose them on every cycle. The run-time reaches CreateSemaphoreW and
// TlsAlloc through the DLL's import slots; defining those two slots here
// routes its calls through functions that note what they made, so that
// process detach can release it. The plug-in's own code calls neither.
#include "runtimelocks.h"

#include <windows.h>

namespace {

constexpr LONG MaxNoted = 16;
HANDLE NotedSemaphores[MaxNoted];
LONG NotedSemaphoreCount = 0;
DWORD NotedIndexes[MaxNoted];
LONG NotedIndexCount = 0;

HANDLE WINAPI NotingCreateSemaphoreW(LPSECURITY_ATTRIBUTES Attributes, LONG Initial,
                                     LONG Maximum, LPCWSTR Name) {
    HANDLE semaphore =
        CreateSemaphoreExW(Attributes, Initial, Maximum, Name, 0, SEMAPHORE_ALL_ACCESS);
    if (semaphore) {
        const LONG slot = InterlockedIncrement(&NotedSemaphoreCount) - 1;
        if (slot < MaxNoted) NotedSemaphores[slot] = semaphore;
    }
    return semaphore;
}

DWORD WINAPI NotingTlsAlloc() {
    // The slot below is this very function, so the real one is looked up.
    using TlsAllocProc = DWORD(WINAPI*)();
    static TlsAllocProc realTlsAlloc = reinterpret_cast<TlsAllocProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "TlsAlloc")));
    if (!realTlsAlloc) return TLS_OUT_OF_INDEXES;
    const DWORD index = realTlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) {
        const LONG slot = InterlockedIncrement(&NotedIndexCount) - 1;
        if (slot < MaxNoted) NotedIndexes[slot] = index;
    }
    return index;
}

}  // namespace

// The import slots, under the names that the import library would give them.
#if defined(__i386__)
#define IMPORT_SLOT(name, decorated) __asm__("__imp__" #name "@" #decorated)
#else
#define IMPORT_SLOT(name, decorated) __asm__("__imp_" #name)
#endif
extern "C" {
extern decltype(&NotingCreateSemaphoreW) const CreateSemaphoreWSlot IMPORT_SLOT(CreateSemaphoreW, 16);
decltype(&NotingCreateSemaphoreW) const CreateSemaphoreWSlot = NotingCreateSemaphoreW;
extern decltype(&NotingTlsAlloc) const TlsAllocSlot IMPORT_SLOT(TlsAlloc, 0);
decltype(&NotingTlsAlloc) const TlsAllocSlot = NotingTlsAlloc;
}

void ReleaseRuntimeLocks() {
    // Only contended locking touches these semaphores, and no other thread
    // may be inside the DLL while it unloads, so the run-time's own clean-up
    // after this (the unwinder deregistering the DLL's frames) still works.
    const LONG semaphores = NotedSemaphoreCount < MaxNoted ? NotedSemaphoreCount : MaxNoted;
    for (LONG i = 0; i < semaphores; ++i) CloseHandle(NotedSemaphores[i]);
    NotedSemaphoreCount = 0;
    const LONG indexes = NotedIndexCount < MaxNoted ? NotedIndexCount : MaxNoted;
    for (LONG i = 0; i < indexes; ++i) TlsFree(NotedIndexes[i]);
    NotedIndexCount = 0;
}
