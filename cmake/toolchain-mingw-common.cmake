# What the i686 and x86_64 mingw-w64 toolchain files share; each sets
# CMAKE_SYSTEM_PROCESSOR, DUALCAN_MINGW_PREFIX and DUALCAN_WINE_NAMES first.
# The posix-thread variant is used because the library and its tests rely on
# std::mutex and std::thread; its runtime is linked statically, so every
# program and DLL built here runs as a single file (under Wine for tests).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${DUALCAN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DUALCAN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DUALCAN_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${DUALCAN_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${DUALCAN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine; WINEPREFIX and WINEDEBUG come from the
# environment (the mingw test preset sets them).
find_program(DUALCAN_WINE NAMES ${DUALCAN_WINE_NAMES})
if(DUALCAN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DUALCAN_WINE})
endif()
