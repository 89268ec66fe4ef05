# A host library for Linux: built as libch375.so, the soname the library
# loads, into <build>/<directory>, exporting what the exports.map beside its
# CMakeLists.txt lists and nothing else.
function(dualcan_host_library target directory)
  set_target_properties(${target} PROPERTIES
      OUTPUT_NAME ch375
      NO_SONAME OFF
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${directory}
      LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
  target_link_options(${target} PRIVATE
      -Wl,-soname,libch375.so
      -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
  # The sanitizers' runtimes resolve their symbols at load time.
  if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
