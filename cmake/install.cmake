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

# The .pc file names the prefix the install is made to, written at install
# time: "cmake --install --prefix X" gets X, and a package (its staging tree
# in DESTDIR) gets /usr, a system prefix that pkg-config leaves out of the
# flags. The prefix stays a placeholder until then.
set(DUALCAN_PC_PREFIX "@DUALCAN_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/dualcan.pc.in ${CMAKE_CURRENT_BINARY_DIR}/dualcan.pc.in @ONLY)
install(CODE "
  set(DUALCAN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/dualcan.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/dualcan.pc.in\" \"\${pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")" COMPONENT dev)
