# Installs the build tree BUILD_DIR into a fresh scratch prefix, builds
# consumer/consumer.c against it and runs it. MODE find_package configures
# consumer/CMakeLists.txt with the prefix on CMAKE_PREFIX_PATH; MODE
# pkg_config compiles with `pkg-config --cflags --libs dualcan` and reports
# a skip when pkg-config is absent. C_FLAGS and LINKER_FLAGS are the parent
# build's, so a sanitizer build's library gets a consumer with its runtime.
# Each run works in a directory of its own, so concurrent runs don't collide.
cmake_policy(VERSION 3.25)
string(RANDOM LENGTH 10 tag)
set(work ${WORK_DIR}/${MODE}-${tag})
set(prefix ${work}/prefix)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${work}
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "pkg_config")
  find_program(PKG_CONFIG NAMES pkg-config pkgconf)
  if(NOT PKG_CONFIG)
    message("pkg-config not found, skipped")
    file(REMOVE_RECURSE ${work})
    return()
  endif()
endif()

set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})
foreach(pattern include/dualcan.h lib*/libdualcan.so lib*/cmake/dualcan/dualcanConfig.cmake lib*/pkgconfig/dualcan.pc)
  file(GLOB found ${prefix}/${pattern})
  if(NOT found)
    message(FATAL_ERROR "not installed: ${pattern}")
  endif()
endforeach()

if(MODE STREQUAL "find_package")
  run("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work}/build -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_C_FLAGS=${C_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  if(NOT output MATCHES "dualcan_DIR=${prefix}/")
    message(FATAL_ERROR "find_package found dualcan outside ${prefix}:\n${output}")
  endif()
  run("building the consumer" ${CMAKE_COMMAND} --build ${work}/build)
  set(program ${work}/build/consumer)
elseif(MODE STREQUAL "pkg_config")
  file(GLOB pc_dirs LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
  run("pkg-config" ${PKG_CONFIG} --cflags --libs dualcan)
  separate_arguments(package_flags UNIX_COMMAND "${output}")
  # The prefix itself, not a path through the .pc file's directory: a
  # system prefix (/usr) only so is one that pkg-config leaves out.
  list(FIND package_flags "-I${prefix}/include" at)
  if(at EQUAL -1 OR output MATCHES "/\\.\\./")
    message(FATAL_ERROR "pkg-config does not name ${prefix}/include: ${output}")
  endif()
  run("pkg-config libdir" ${PKG_CONFIG} --variable=libdir dualcan)
  string(STRIP "${output}" libdir)
  separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
  separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
  run("compiling the consumer" ${C_COMPILER} -std=c99 ${c_flags} ${SOURCE_DIR}/consumer.c ${package_flags}
      ${linker_flags} -o ${work}/consumer)
  set(ENV{LD_LIBRARY_PATH} "${libdir}")
  set(program ${work}/consumer)
else()
  message(FATAL_ERROR "MODE must be find_package or pkg_config")
endif()

run("running the consumer" ${program})
if(NOT output MATCHES "consumer called the installed library")
  message(FATAL_ERROR "the consumer did not report: ${output}")
endif()
file(REMOVE_RECURSE ${work})
message(STATUS "${MODE} consumer built and ran against an install in a scratch prefix")
