# Cross-build for 32-bit Windows with Debian's mingw-w64 compilers.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DUALCAN_MINGW_PREFIX i686-w64-mingw32)
set(DUALCAN_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
