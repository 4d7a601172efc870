# Fails unless the module's dynamic symbol table defines EntryPointFunc and
# nothing else, or exactly the names of EXPECTED (a list) when given. With
# FORBIDDEN (a regular expression) instead: fails if any defined name
# matches it, as for a program whose statically linked libraries must stay
# invisible to the shared libraries it loads.
# Run as: cmake -DMODULE=<path> -DNM=<nm> [-DEXPECTED=a;b | -DFORBIDDEN=re] -P check_exports.cmake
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
if(DEFINED FORBIDDEN)
  list(FILTER names INCLUDE REGEX "${FORBIDDEN}")
  if(names)
    message(FATAL_ERROR "${MODULE} exports [${names}]")
  endif()
  return()
endif()
list(SORT names)
list(SORT EXPECTED)
if(NOT names STREQUAL EXPECTED)
  message(FATAL_ERROR "module exports [${names}], expected exactly [${EXPECTED}]")
endif()
message(STATUS "exports: ${names}")
