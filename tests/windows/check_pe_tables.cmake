# Checks a DLL's export and import tables with objdump -p:
#   BITS     32 or 64: the DLL must be a PE file of that architecture
#   EXPORTS  the exact set of names the DLL must export (plain, undecorated)
#   IMPLIB   optional: an import library that must carry each name as callers
#            compiled against the header use it: with its stdcall @n
#            decoration (_name@n) for 32 bits, plain on x64
# and that every imported DLL is a Windows system DLL, so the file can be
# dropped next to an application alone.
#   cmake -DOBJDUMP=... -DNM=... -DBITS=32 -DDLL=... -DEXPORTS=a;b -DIMPLIB=... -P check_pe_tables.cmake
cmake_minimum_required(VERSION 3.25)
set(SYSTEM_DLLS kernel32.dll msvcrt.dll winmm.dll advapi32.dll user32.dll ntdll.dll ws2_32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed")
endif()

set(formats "32=pei-i386" "64=pei-x86-64")
list(FILTER formats INCLUDE REGEX "^${BITS}=")
string(REGEX REPLACE "^[0-9]+=" "" format "${formats}")
if(NOT format OR NOT dump MATCHES "file format ${format}\n")
  message(FATAL_ERROR "${DLL} is not a ${BITS}-bit Windows DLL (${format})")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports)
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND imports ${name})
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST SYSTEM_DLLS AND NOT lower MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${DLL} imports ${name}, which is not a Windows system DLL")
  endif()
endforeach()
if(NOT imports)
  message(FATAL_ERROR "no import table found in ${DLL}")
endif()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\] [^\n]+\n)+)" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" export_lines "${CMAKE_MATCH_1}")
set(exports)
foreach(line IN LISTS export_lines)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND exports ${name})
endforeach()
list(SORT exports)
set(expected ${EXPORTS})
list(SORT expected)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "${DLL} exports\n  ${exports}\nexpected exactly\n  ${expected}")
endif()

if(IMPLIB)
  execute_process(COMMAND ${NM} ${IMPLIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm ${IMPLIB} failed")
  endif()
  foreach(name IN LISTS expected)
    if(BITS EQUAL 32 AND NOT symbols MATCHES " T _${name}@[0-9]+\n")
      message(FATAL_ERROR "${IMPLIB} has no stdcall symbol _${name}@n")
    elseif(BITS EQUAL 64 AND NOT symbols MATCHES " T ${name}\n")
      message(FATAL_ERROR "${IMPLIB} has no plain symbol ${name}")
    endif()
  endforeach()
endif()

list(LENGTH exports count)
message(STATUS "${DLL}: ${count} exports as expected; imports ${imports}")
