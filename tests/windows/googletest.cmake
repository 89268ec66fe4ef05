# GoogleTest for the cross build: there is no prebuilt Windows GoogleTest, so
# it is built from Debian's source package, and later find_package(GTest)
# calls are pointed at these targets. Test listing runs under Wine at ctest
# time (PRE_TEST), once the prefix exists, instead of at build time.
set(DUALCAN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built for the target")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${DUALCAN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
file(WRITE ${CMAKE_BINARY_DIR}/googletest-config/GTestConfig.cmake
     "# GTest::gtest, GTest::gtest_main and GTest::gmock come from add_subdirectory.\n")
set(GTest_DIR ${CMAKE_BINARY_DIR}/googletest-config CACHE PATH "" FORCE)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Windows finds a program's DLLs beside it: each test program gets a folder
# of its own with copies of the DLLs it links (fakes of one name may differ).
function(dualcan_place_beside_dlls target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target})
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E $<IF:$<BOOL:$<TARGET_RUNTIME_DLLS:${target}>>,copy_if_different,true>
              $<TARGET_RUNTIME_DLLS:${target}> $<TARGET_FILE_DIR:${target}>
      COMMAND_EXPAND_LISTS)
endfunction()
