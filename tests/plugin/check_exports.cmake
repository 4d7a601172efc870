# Fails unless the module's dynamic symbol table defines EntryPointFunc and
# nothing else, or exactly the names of EXPECTED (a list) when given.
# Run as: cmake -DMODULE=<path> -DNM=<nm> [-DEXPECTED=a;b] -P check_exports.cmake
if(NOT DEFINED EXPECTED)
  set(EXPECTED EntryPointFunc)
endif()
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
list(SORT EXPECTED)
if(NOT names STREQUAL EXPECTED)
  message(FATAL_ERROR "module exports [${names}], expected exactly [${EXPECTED}]")
endif()
message(STATUS "exports: ${names}")
