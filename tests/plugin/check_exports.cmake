# Fails unless the module's dynamic symbol table defines EntryPointFunc and
# nothing else. Run as: cmake -DMODULE=<path> -DNM=<nm> -P check_exports.cmake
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
if(NOT names STREQUAL "EntryPointFunc")
  message(FATAL_ERROR "module exports [${names}], expected exactly EntryPointFunc")
endif()
message(STATUS "exports: ${names}")
