# Compares the symbols that LIBRARY defines in its dynamic symbol table with
# the function names listed in EXPECTED, one a line; every listed name must
# be a defined function and nothing else may be defined.
#   cmake -DNM=nm -DLIBRARY=libdualcan.so -DEXPECTED=list.txt -P check_exports.cmake
# DROP_FROM_EXPECTED / ADD_TO_EXPECTED alter the list, to show a mismatch fails.
cmake_policy(VERSION 3.25)
foreach(var NM LIBRARY EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

file(STRINGS ${EXPECTED} expected)
if(DEFINED DROP_FROM_EXPECTED)
  list(REMOVE_ITEM expected ${DROP_FROM_EXPECTED})
endif()
if(DEFINED ADD_TO_EXPECTED)
  list(APPEND expected ${ADD_TO_EXPECTED})
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${status}")
endif()

# Lines read "<address> <type> <name>", possibly with a @version suffix.
string(REPLACE "\n" ";" lines "${listing}")
set(defined)
set(functions)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^@ ]+)")
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    list(APPEND defined ${name})
    if(type MATCHES "^[TtWi]$")
      list(APPEND functions ${name})
    endif()
  endif()
endforeach()

set(problems)
foreach(name IN LISTS expected)
  if(NOT name IN_LIST functions)
    list(APPEND problems "missing function ${name}")
  endif()
endforeach()
foreach(name IN LISTS defined)
  if(NOT name IN_LIST expected)
    list(APPEND problems "unexpected symbol ${name}")
  endif()
endforeach()

list(LENGTH expected expectedCount)
list(LENGTH defined definedCount)
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${LIBRARY}: dynamic symbols differ from the expected ${expectedCount}:\n  ${text}")
endif()
message(STATUS "${LIBRARY}: defines exactly the ${expectedCount} expected functions (${definedCount} symbols)")
