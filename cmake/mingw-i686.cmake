# Cross build for 32-bit Windows with the win32-threads flavour of mingw-w64: its C++ runtime
# runs on the kernel's own threads and locks. The posix-threads flavour brings the winpthreads
# library, which the runtime needs even without a thread of ours (exceptions, statics), and
# with it imports of functions the program never calls (SetSystemTime, SetThreadContext,
# SuspendThread, OpenProcess, SetProcessAffinityMask). This flavour has no std::thread,
# std::mutex or std::condition_variable: the program's threads and locks are platform/threads.h.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# One self-contained executable: the C and C++ runtimes linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Prefer the static zlib archive.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a)
