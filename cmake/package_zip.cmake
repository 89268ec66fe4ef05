# The ZIP a Windows user downloads, one per architecture: cpack in the mingw
# build tree makes dualcan-<version>-windows-x86.zip, in the mingw64 tree
# dualcan-<version>-windows-x64.zip. Both unpack into one dualcan-<version>-windows
# folder, side by side as x86/ and x64/, each folder flat as an application
# folder is: the DLL, its import library and .def, the header, the tool, a
# README, and the simulated adapter in sim/ (off the DLL search path, so it
# never stands in for the chip's host library by accident).
set(DUALCAN_ZIP_ARCH x86)
set(DUALCAN_ZIP_BITS 32)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(DUALCAN_ZIP_ARCH x64)
  set(DUALCAN_ZIP_BITS 64)
endif()
set(DUALCAN_ZIP_TOP dualcan-${PROJECT_VERSION}-windows)

install(TARGETS dualcan RUNTIME DESTINATION . COMPONENT windows_zip ARCHIVE DESTINATION . COMPONENT windows_zip)
install(FILES ${DUALCAN_DEF_FILE} include/dualcan.h DESTINATION . COMPONENT windows_zip)
if(TARGET dualcan_tool)
  install(TARGETS dualcan_tool RUNTIME DESTINATION . COMPONENT windows_zip)
endif()
if(TARGET dualcan_extcap)
  install(TARGETS dualcan_extcap RUNTIME DESTINATION . COMPONENT windows_zip)
endif()
if(TARGET dualcan_sim)
  install(TARGETS dualcan_sim RUNTIME DESTINATION sim COMPONENT windows_zip)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package_zip_readme.txt.in ${CMAKE_BINARY_DIR}/README.txt @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION . COMPONENT windows_zip)

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${DUALCAN_ZIP_TOP}-${DUALCAN_ZIP_ARCH})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};dualcan;windows_zip;/${DUALCAN_ZIP_TOP}/${DUALCAN_ZIP_ARCH}")
include(CPack)
