# Writes PROGRAM's manual page, which the program makes from its own option
# tables, into PAGE (roff) and PAGE.gz (as Debian installs them: gzip -9n, so
# the same page gives the same bytes).
# Run with -DPROGRAM=… -DPAGE=… -DGZIP=….
execute_process(COMMAND "${PROGRAM}" --manual-page OUTPUT_FILE "${PAGE}" RESULT_VARIABLE written)
if(NOT written EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --manual-page failed: ${written}")
endif()
execute_process(COMMAND "${GZIP}" -9n -c "${PAGE}" OUTPUT_FILE "${PAGE}.gz" RESULT_VARIABLE compressed)
if(NOT compressed EQUAL 0)
  message(FATAL_ERROR "gzip ${PAGE} failed")
endif()
