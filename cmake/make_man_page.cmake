# cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=path -DNAME=name -DSUMMARY=text
#       -DVERSION=x.y.z -DOUT=name.1.gz -P make_man_page.cmake
# The man page from the program's own --help (help2man), then compressed by
# gzip_file.cmake; OUT appears only when both steps succeeded.
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${SUMMARY}
          --version-string=${VERSION} --output=${OUT}.page ${PROGRAM}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.page)
  message(FATAL_ERROR "help2man ${NAME} failed: ${rc}")
endif()
set(IN ${OUT}.page)
include(${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake)
file(REMOVE ${OUT}.page)
