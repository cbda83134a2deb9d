# cmake -DGZIP=... -DINPUT=... -DOUTPUT=... -P Gzip.cmake: INPUT compressed into OUTPUT without
# a name or a timestamp, as Debian wants its pages and changelogs, so that builds are
# reproducible. A script rather than a shell redirection, so that no path is read as shell code.
execute_process(COMMAND ${GZIP} -9 -n -c ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip of ${INPUT} failed: ${status}")
endif()
