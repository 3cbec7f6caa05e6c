# Cross toolchain: 32-bit Windows (i686-w64-mingw32, posix thread model; see
# mingw-w64-common.cmake). Programs built with it run under 32-bit Wine through
# wine-run.sh --win32 (on x86_64 hosts that cannot run 32-bit code themselves, through
# qemu-i386 user-mode emulation; tools/setup.sh installs both).
set(QUILLET_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# `double` arithmetic on SSE2, as on x86_64: the x87 default would keep intermediates
# in 80-bit registers, so that an overflow such as 1e308 * 10 can stay finite, and
# results could differ from the 64-bit builds by double rounding. `long double` stays
# on the x87 unit, where the engine wants extended precision.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;--win32;--prefix;${CMAKE_BINARY_DIR}/wine-prefix")
