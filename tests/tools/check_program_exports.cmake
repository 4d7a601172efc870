# Fails if the program's dynamic symbol table defines any symbol of the image
# libraries linked into it from static archives: a shared library loaded
# later (OpenImageIO and its own libtiff.so) would bind to those copies.
# Run as: cmake -DPROGRAM=<path> -DNM=<nm> -P check_program_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${PROGRAM}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(leaked)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  if(name MATCHES "^(_?TIFF|jpeg_|jinit_|ZSTD_|lzma_|WebP|libdeflate_|deflate|inflate|crc32|adler32|jbg_|lerc_)")
    list(APPEND leaked "${name}")
  endif()
endforeach()
if(leaked)
  message(FATAL_ERROR "${PROGRAM} exports image-library symbols: [${leaked}]")
endif()
