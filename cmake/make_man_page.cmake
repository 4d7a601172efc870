# cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=path -DNAME=name -DSUMMARY=text
#       -DVERSION=x.y.z -DOUT=name.1.gz -P make_man_page.cmake
# The man page from the program's own --help (help2man), gzip -9n; written
# beside OUT and renamed into place only when both steps succeeded.
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${SUMMARY}
          --version-string=${VERSION} --output=${OUT}.page ${PROGRAM}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.page)
  message(FATAL_ERROR "help2man ${NAME} failed: ${rc}")
endif()
execute_process(COMMAND ${GZIP} -9n -c ${OUT}.page OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE rc)
file(REMOVE ${OUT}.page)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "gzip of the ${NAME} man page failed: ${rc}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
