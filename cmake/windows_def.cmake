# The .def files list each stdcall export with its @n (bytes of arguments),
# as 32-bit Windows links them. x64 has one calling convention and no
# decoration: there the names are used plain, from a copy without the @n.
#   dualcan_target_def(<target> <def> <dll name>)
function(dualcan_target_def target def dll)
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_sources(${target} PRIVATE ${def})
    set_property(TARGET ${target} PROPERTY DUALCAN_DEF_FILE ${def})
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  file(READ ${def} text)
  string(REGEX REPLACE "(^|\n);[^\n]*" "" text "${text}")  # the comments speak of the @n
  string(REGEX REPLACE "\n(    [A-Za-z_0-9]+)@[0-9]+" "\n\\1" text "${text}")
  string(REGEX REPLACE "\nLIBRARY [^\n]+" "\nLIBRARY ${dll}" text "${text}")
  get_filename_component(name ${def} NAME)
  set(plain ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(WRITE ${plain}.new "; The exports of ${dll} for x64, by plain name.${text}")
  configure_file(${plain}.new ${plain} COPYONLY)  # rewritten only when it changed
  target_sources(${target} PRIVATE ${plain})
  set_property(TARGET ${target} PROPERTY DUALCAN_DEF_FILE ${plain})
endfunction()
