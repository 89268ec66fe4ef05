# Installs the library, its header, a pkg-config file and a CMake package:
# the library in the component runtime, what a build against it needs in dev.
include(CMakePackageConfigHelpers)

install(TARGETS dualcan EXPORT dualcanTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES include/dualcan.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT dualcanTargets NAMESPACE dualcan::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dualcan COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/dualcanConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/dualcanConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dualcan)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/dualcanConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dualcanConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/dualcanConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dualcan COMPONENT dev)

# The .pc file finds its prefix from its own place, so an install made with
# --prefix elsewhere than CMAKE_INSTALL_PREFIX points at its own files.
file(RELATIVE_PATH DUALCAN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" DUALCAN_PC_TO_PREFIX "${DUALCAN_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/dualcan.pc.in ${CMAKE_CURRENT_BINARY_DIR}/dualcan.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dualcan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
