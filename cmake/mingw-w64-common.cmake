# Shared part of the MinGW-w64 cross toolchain files. Expects QUILLET_MINGW_TRIPLE
# (x86_64-w64-mingw32 or i686-w64-mingw32) to be set by the including toolchain file.
#
# Thread model: Debian ships every MinGW-w64 compiler twice, as <triple>-g++-win32 and
# <triple>-g++-posix (the plain <triple>-g++ is an alternatives link that defaults to
# -win32). GCC 12's win32 thread model has no std::thread / std::mutex /
# std::condition_variable, so the -posix variant (winpthreads) is used. winpthreads is
# linked statically together with libgcc and libstdc++, so the binaries need no
# runtime DLLs next to them.

set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${QUILLET_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QUILLET_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QUILLET_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_AR NAMES ${QUILLET_MINGW_TRIPLE}-gcc-ar-posix ${QUILLET_MINGW_TRIPLE}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${QUILLET_MINGW_TRIPLE}-gcc-ranlib-posix ${QUILLET_MINGW_TRIPLE}-ranlib
             REQUIRED)
# IDL compiler for the COM type library / proxy code (from mingw-w64-tools).
find_program(QUILLET_WIDL NAMES ${QUILLET_MINGW_TRIPLE}-widl widl REQUIRED)

# Only look for headers and libraries of the target inside the MinGW sysroot.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLET_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained binaries: libgcc, libstdc++ and winpthreads linked in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
