# Debian packages from `cpack -G DEB` (see the package preset): one package
# per install component.
#   libdualcan0         libdualcan.so.0, our libch375.so for real adapters,
#                       the simulated adapter, the udev rule
#   libdualcan-dev      header, libdualcan.so, pkg-config and CMake files
#   dualcan             the tool and the bridge's systemd unit
#   python3-can-dualcan the python-can interface (same version)
#   qt6-canbus-dualcan  the Qt SerialBus plugin (when Qt 6 was found)
# Depends come from dpkg-shlibdeps (Debian: dpkg-dev); configure with
# -DCMAKE_INSTALL_PREFIX=/usr, which the preset does.
include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)

set(DUALCAN_DEB_RUNTIME libdualcan${PROJECT_VERSION_MAJOR})
set(DUALCAN_DEB_VERSION "${PROJECT_VERSION}-1")

# The python-can interface, in Debian's place for pure Python modules, with
# the metadata through which python-can finds the interface (entry point
# can.interface). Only packages install it: a plain cmake --install leaves it
# to pip (see the README).
file(STRINGS ${PROJECT_SOURCE_DIR}/python/pyproject.toml DUALCAN_PYTHON_VERSION_LINE REGEX "^version = ")
if(NOT DUALCAN_PYTHON_VERSION_LINE STREQUAL "version = \"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "python/pyproject.toml has ${DUALCAN_PYTHON_VERSION_LINE}, the project ${PROJECT_VERSION}")
endif()
set(DUALCAN_PYTHON_DIR lib/python3/dist-packages)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/can_dualcan DESTINATION ${DUALCAN_PYTHON_DIR}
    COMPONENT python EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
set(DUALCAN_DIST_INFO ${PROJECT_BINARY_DIR}/packaging/can_dualcan-${PROJECT_VERSION}.dist-info)
file(WRITE ${DUALCAN_DIST_INFO}/METADATA
    "Metadata-Version: 2.1\nName: can-dualcan\nVersion: ${PROJECT_VERSION}\n"
    "Summary: python-can interface for two-channel USB-to-CAN adapters driven by libdualcan\n"
    "Requires-Python: >=3.7\nRequires-Dist: python-can>=4.0\n")
file(WRITE ${DUALCAN_DIST_INFO}/entry_points.txt "[can.interface]\ndualcan = can_dualcan:DualcanBus\n")
file(WRITE ${DUALCAN_DIST_INFO}/INSTALLER "dpkg\n")
install(FILES ${DUALCAN_DIST_INFO}/METADATA ${DUALCAN_DIST_INFO}/entry_points.txt ${DUALCAN_DIST_INFO}/INSTALLER
    DESTINATION ${DUALCAN_PYTHON_DIR}/can_dualcan-${PROJECT_VERSION}.dist-info COMPONENT python EXCLUDE_FROM_ALL)

# Each package's copyright and changelog, where Debian keeps them (in the
# packages only, like the python-can interface).
string(TIMESTAMP DUALCAN_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(DUALCAN_DEB_PACKAGES runtime ${DUALCAN_DEB_RUNTIME} dev libdualcan-dev tool dualcan python python3-can-dualcan)
if(TARGET qtdualcanbus)
  list(APPEND DUALCAN_DEB_PACKAGES qt qt6-canbus-dualcan)
endif()
while(DUALCAN_DEB_PACKAGES)
  list(POP_FRONT DUALCAN_DEB_PACKAGES component package)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(doc ${PROJECT_BINARY_DIR}/packaging/${package})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${doc}/changelog.Debian @ONLY)
  file(ARCHIVE_CREATE OUTPUT ${doc}/changelog.Debian.gz PATHS ${doc}/changelog.Debian FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${doc}/changelog.Debian.gz
      DESTINATION share/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endwhile()

# Each package's synopsis is the first line of its description: CPack would
# put the shared summary in front unless it is CPack's own default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tool python)
if(TARGET qtdualcanbus)
  list(APPEND CPACK_COMPONENTS_ALL qt)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Staged through DESTDIR, so that the install rules see the real prefix (the
# bridge's unit names /usr/bin/dualcan) and /etc lands in the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${DUALCAN_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "library for two-channel USB-to-CAN adapters
libdualcan.so.0 gives applications a flat C interface of fourteen VCI_
functions to two-channel USB-to-CAN adapters with a CH375 USB chip: open,
configure, send, receive with microsecond stamps, and read the adapters'
status. It loads the chip's host library libch375.so, included here for
real adapters on libusb-1.0, with a udev rule that lets the group plugdev
use them; the simulated adapter in the library directory's dualcan/ stands
in for hardware.")
# The loader's cache is refreshed by dpkg's ldconfig trigger.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${DUALCAN_DEB_RUNTIME} (= ${DUALCAN_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "library for two-channel USB-to-CAN adapters (development files)
The header dualcan.h, the link libdualcan.so, the pkg-config file
dualcan.pc and the CMake package dualcan (find_package(dualcan),
target dualcan::dualcan) to build applications of libdualcan.")

set(CPACK_DEBIAN_TOOL_DESCRIPTION "command-line tool for two-channel USB-to-CAN adapters
dualcan info, dump, send, gen, replay, load and bridge, in the habits of
the Linux CAN utilities: dump prints frames, writes candump logs and pcapng
captures for Wireshark; replay sends logs and captures again; bridge joins
adapter channels to SocketCAN interfaces, also as the systemd service
dualcan-bridge@NAME. --simulate runs on the simulated adapter. The
Wireshark extcap dualcan-extcap captures the channels live in Wireshark
and tshark (DUALCAN_SIMULATE=1 for the simulated adapter's).")
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS "wireshark | tshark")
# dpkg-shlibdeps finds the system's libraries and, in the runtime package's
# staging tree, libdualcan.so.0, whose package it cannot know yet: that
# dependency is written out. Where that tree is, cpack knows only when it
# runs (cpack -B DIR moves it), so the path is set in a file it reads then.
configure_file(${CMAKE_CURRENT_LIST_DIR}/package_deb_paths.cmake.in ${PROJECT_BINARY_DIR}/packaging/deb_paths.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/deb_paths.cmake)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${DUALCAN_DEB_RUNTIME} (= ${DUALCAN_DEB_VERSION})")
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "iproute2")
# The bridge's example instance is the administrator's to edit.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/tool/conffiles "/etc/dualcan/bridge-example.conf\n")
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/tool/conffiles)

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-can (>= 4.0), ${DUALCAN_DEB_RUNTIME} (>= ${DUALCAN_DEB_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "python-can interface for two-channel USB-to-CAN adapters
The python-can interface named dualcan, on the adapters of libdualcan or
on its simulated adapter (simulate=True): python-can's Bus, notifier, log
readers and writers and its programs (can.logger, can.player, can.viewer)
work with the adapters.")

set(CPACK_DEBIAN_QT_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_QT_PACKAGE_DEPENDS "${DUALCAN_DEB_RUNTIME} (= ${DUALCAN_DEB_VERSION})")
set(CPACK_DEBIAN_QT_DESCRIPTION "Qt 6 CAN bus plugin for two-channel USB-to-CAN adapters
The Qt SerialBus plugin dualcan: QCanBus lists the channels of the
adapters of libdualcan and opens them (createDevice(\"dualcan\", \"can0\")),
with bit rate, echo, filters, error frames and bus status.
DUALCAN_SIMULATE=1 puts it on the simulated adapter.")

include(CPack)
