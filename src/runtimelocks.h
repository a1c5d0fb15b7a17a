// The C++ run-time's own locks and thread-local keys, linked into the DLL.
#pragma once

// Closes the semaphores and frees the TLS indexes that the run-time made for
// itself during this load. Called last at process detach, when no other
// thread may be inside the plug-in.
void ReleaseRuntimeLocks();
