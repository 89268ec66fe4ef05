# Cross-build for 64-bit Windows (x64) with Debian's mingw-w64 compilers.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DUALCAN_MINGW_PREFIX x86_64-w64-mingw32)
set(DUALCAN_WINE_NAMES wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
