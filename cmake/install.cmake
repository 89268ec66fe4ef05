# Installs the library, its header, a pkg-config file and a CMake package.
include(CMakePackageConfigHelpers)

install(TARGETS dualcan EXPORT dualcanTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/dualcan.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT dualcanTargets NAMESPACE dualcan::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dualcan)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/dualcanConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/dualcanConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dualcan)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/dualcanConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dualcanConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/dualcanConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dualcan)

# The .pc file finds its prefix from its own place, so an install made with
# --prefix elsewhere than CMAKE_INSTALL_PREFIX points at its own files.
file(RELATIVE_PATH DUALCAN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" DUALCAN_PC_TO_PREFIX "${DUALCAN_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/dualcan.pc.in ${CMAKE_CURRENT_BINARY_DIR}/dualcan.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dualcan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
