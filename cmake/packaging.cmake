# What every package of dualcan shares, whatever its generator: name,
# version and contact. Included by the generator's own file (package_deb.cmake
# on Linux), which then includes CPack.
set(CPACK_PACKAGE_NAME dualcan)
set(CPACK_PACKAGE_VENDOR "the dualcan developers")
# A distributor names itself with -DDUALCAN_PACKAGE_CONTACT="Name <address>".
set(DUALCAN_PACKAGE_CONTACT "dualcan developers <dualcan@example.org>" CACHE STRING
    "Maintainer of the packages: Name <address>")
set(CPACK_PACKAGE_CONTACT "${DUALCAN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "A dynamic library with a flat C interface of fourteen VCI_ functions for cheap two-channel USB-to-CAN adapters, a simulated adapter, and the dualcan command-line tool.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
