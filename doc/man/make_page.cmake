# cmake -DSCDOC=... -DGROFF=... -DGZIP=... -DDATE_EPOCH=<seconds> -DSOURCE=<page>.scd -DOUTPUT=<page>
#   -P make_page.cmake
# Makes one manual page: scdoc into roff, a groff run that must print nothing
# (every warning on), then a compressed copy without time stamp.
# The page's date is the one of the changelog entry, so that builds repeat.
set(ENV{SOURCE_DATE_EPOCH} ${DATE_EPOCH})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${OUTPUT}.tmp
  RESULT_VARIABLE status ERROR_VARIABLE messages)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}: ${messages}")
endif()
execute_process(COMMAND ${GROFF} -ww -z -man -Tutf8 ${OUTPUT}.tmp
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE messages)
if(NOT status EQUAL 0 OR NOT "${output}${messages}" STREQUAL "")
  message(FATAL_ERROR "groff warns about the page made of ${SOURCE}:\n${output}${messages}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
execute_process(COMMAND ${GZIP} -9 -n -c ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
