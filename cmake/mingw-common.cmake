# The win32 thread model: its run-time makes only plain Win32 objects, which
# the DLL can give back when it is unloaded (see src/runtimelocks.cpp); the
# posix model's winpthreads keeps per-thread records that it never frees.
set(CMAKE_C_COMPILER ${CORVANE_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${CORVANE_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${CORVANE_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CORVANE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
