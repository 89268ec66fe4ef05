# Installs the build tree BUILD_DIR into a fresh PREFIX and checks that the
# header, the library and both package descriptions arrived.
file(REMOVE_RECURSE ${PREFIX})
set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} ${config_args}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

foreach(pattern include/dualcan.h lib*/libdualcan.so lib*/cmake/dualcan/dualcanConfig.cmake
                lib*/pkgconfig/dualcan.pc)
  file(GLOB found ${PREFIX}/${pattern})
  if(NOT found)
    message(FATAL_ERROR "not installed: ${pattern}")
  endif()
endforeach()
message(STATUS "installed into ${PREFIX}")
