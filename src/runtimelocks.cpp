// The GCC run-time that is linked into the DLL makes a semaphore for each of
// its internal locks (the 32-bit unwinder's frame registry, the emulated
// thread-local storage behind exceptions) and a TLS index for that storage,
// and never gives them back: a process that loads and unloads the plug-in
// would lose them on every cycle. The run-time reaches CreateSemaphoreW and
// TlsAlloc through the DLL's import slots; defining those two slots here
// routes its calls through functions that note what they made, so that
// process detach can release it. The plug-in's own code calls neither.
//
// The run-time's own mutexes (in this DLL only the exception emergency
// pool's, built by a static constructor at every load and destroyed by its
// destructor at every unload) are routed here by the linker (--wrap) and get
// their semaphore only when a second thread first has to wait: made eagerly,
// it cost a round trip to the Windows kernel at each load and another at each
// unload, for a lock that is taken only when memory has run out. Their
// destructor closes what they made, so it is not noted for process detach.
#include "runtimelocks.h"

#include <windows.h>

#include <bits/gthr.h>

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

namespace {

// The mutex's semaphore, made by whichever thread needs it first; a thread
// that loses the race closes its own.
HANDLE MutexSemaphore(__gthread_mutex_t* Mutex) {
    void* const volatile* slot = &Mutex->sema;
    if (HANDLE current = static_cast<HANDLE>(*slot)) return current;
    HANDLE made =
        CreateSemaphoreExW(nullptr, 0, 65535, nullptr, 0, SEMAPHORE_ALL_ACCESS);
    if (!made) return nullptr;
    HANDLE current =
        static_cast<HANDLE>(InterlockedCompareExchangePointer(&Mutex->sema, made, nullptr));
    if (!current) return made;
    CloseHandle(made);
    return current;
}

}  // namespace

// The same protocol as the run-time's own: the counter is -1 while the mutex
// is free; whoever raises it above 0 waits on the semaphore, and an unlock
// that leaves it at 0 or above wakes one waiter.
extern "C" {

void __wrap___gthr_win32_mutex_init_function(__gthread_mutex_t* Mutex) {
    Mutex->counter = -1;
    Mutex->sema = nullptr;
}

int __wrap___gthr_win32_mutex_lock(__gthread_mutex_t* Mutex) {
    if (InterlockedIncrement(&Mutex->counter) == 0) return 0;
    HANDLE semaphore = MutexSemaphore(Mutex);
    if (semaphore && WaitForSingleObject(semaphore, INFINITE) == WAIT_OBJECT_0) return 0;
    InterlockedDecrement(&Mutex->counter);
    return 1;
}

int __wrap___gthr_win32_mutex_trylock(__gthread_mutex_t* Mutex) {
    return InterlockedCompareExchange(&Mutex->counter, 0, -1) < 0 ? 0 : 1;
}

int __wrap___gthr_win32_mutex_unlock(__gthread_mutex_t* Mutex) {
    if (InterlockedDecrement(&Mutex->counter) >= 0) {
        HANDLE semaphore = MutexSemaphore(Mutex);
        if (!semaphore || !ReleaseSemaphore(semaphore, 1, nullptr)) return 1;
    }
    return 0;
}

void __wrap___gthr_win32_mutex_destroy(__gthread_mutex_t* Mutex) {
    HANDLE semaphore =
        static_cast<HANDLE>(InterlockedExchangePointer(&Mutex->sema, nullptr));
    if (semaphore) CloseHandle(semaphore);
}

}  // extern "C"
