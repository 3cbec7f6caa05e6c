# Cross toolchain: 32-bit Windows (i686-w64-mingw32, posix thread model; see
# mingw-w64-common.cmake). Compile-and-link only: there is no 32-bit Wine here (and
# the build machines cannot execute 32-bit code), so no emulator is set and the
# tests it builds are not run.
set(QUILLET_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
