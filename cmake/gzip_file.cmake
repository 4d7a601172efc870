# cmake -DGZIP=gzip -DIN=file -DOUT=file.gz -P gzip_file.cmake (or included
# with GZIP, IN and OUT set).
# gzip -9n: the same bytes on every build (no name, no time stamp). Written
# to a temporary beside OUT and renamed into place when gzip succeeded.
execute_process(COMMAND ${GZIP} -9n -c ${IN} OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "gzip ${IN} failed: ${rc}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
