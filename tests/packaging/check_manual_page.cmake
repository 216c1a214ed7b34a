# The manual page PAGE of PROGRAM renders without a warning from man and
# groff, names itself for the index (whatis, man -k), and lists as an item
# every option row of PROGRAM --help, with its value's name.
# Run with -DPROGRAM=… -DPAGE=….
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE helped)
if(NOT helped EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()

# A row of the help: two spaces, the option's spellings, the name of its
# value in capitals.
string(REGEX MATCHALL "\n  -[-a-zA-Z0-9]+(, -[-a-zA-Z0-9]+)*( [A-Z][A-Z_]*)?[ \n]" rows "${help}")
list(LENGTH rows count)
if(count LESS 3)
  message(FATAL_ERROR "no option rows read from ${PROGRAM} --help:\n${help}")
endif()

# Rendered for reading (man drops bold and underlining when its output is
# not a terminal); what groff warns about is kept apart.
execute_process(COMMAND man --warnings -E UTF-8 -l "${PAGE}" OUTPUT_VARIABLE page ERROR_VARIABLE warnings
                RESULT_VARIABLE rendered)
if(NOT rendered EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man -l ${PAGE} (exit ${rendered}):\n${warnings}")
endif()

foreach(row IN LISTS rows)
  string(STRIP "${row}" label)
  string(REGEX REPLACE "([][+*.?^$()|\\\\])" "\\\\\\1" pattern "${label}")
  if(NOT page MATCHES "\n +${pattern}( |\n)")
    message(FATAL_ERROR "${PAGE} does not list ${label}, which --help lists:\n${page}")
  endif()
endforeach()

execute_process(COMMAND lexgrog "${PAGE}" OUTPUT_VARIABLE whatis RESULT_VARIABLE indexed)
get_filename_component(program "${PROGRAM}" NAME)
if(NOT indexed EQUAL 0 OR NOT whatis MATCHES "\"${program} - [^\"]+\"")
  message(FATAL_ERROR "lexgrog cannot read the page's name line: ${whatis}")
endif()
message(STATUS "${PAGE}: ${count} options of --help listed")
