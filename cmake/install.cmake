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

configure_file(${CMAKE_CURRENT_LIST_DIR}/dualcan.pc.in ${CMAKE_CURRENT_BINARY_DIR}/dualcan.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dualcan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
