# Cross toolchain: 64-bit Windows (x86_64-w64-mingw32, posix thread model; see
# mingw-w64-common.cmake). Programs built with it run under Wine through wine-run.sh.
set(QUILLET_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# ctest (and add_custom_command using target executables) run Windows programs through
# Wine, in a private prefix inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;--prefix;${CMAKE_BINARY_DIR}/wine-prefix")
