# The quorvel-db service unit as `cmake --install` wrote it into PREFIX:
# systemd accepts it (its program, its manual page and every directive), and
# its sandbox scores an exposure of at most 2.0 in systemd-analyze security.
# Run with -DPREFIX=….
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(NOT SYSTEMD_ANALYZE)
  message(STATUS "SKIPPED: systemd-analyze is not installed (Debian package systemd)")
  return()
endif()

set(unit "${PREFIX}/lib/systemd/system/quorvel-db.service")
file(STRINGS "${unit}" exec REGEX "^ExecStart=")
if(NOT exec STREQUAL "ExecStart=\"${PREFIX}/bin/quorvel-db\" --party --data /var/lib/quorvel-db/quorvel-db.sqlite3")
  message(FATAL_ERROR "the unit does not run the installed quorvel-db: ${exec}")
endif()

# Documentation=man:quorvel-db(1) is checked against the installed page.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "MANPATH=${PREFIX}/share/man" "${SYSTEMD_ANALYZE}" verify "${unit}"
                RESULT_VARIABLE verified OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT verified EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify ${unit} (exit ${verified}):\n${said}")
endif()

execute_process(COMMAND "${SYSTEMD_ANALYZE}" security --offline=yes --threshold=20 "${unit}"
                RESULT_VARIABLE secure OUTPUT_VARIABLE assessment ERROR_VARIABLE assessment)
string(REGEX MATCH "Overall exposure level for [^\n]*" score "${assessment}")
if(NOT secure EQUAL 0 OR NOT score)
  message(FATAL_ERROR "systemd-analyze security (exit ${secure}):\n${assessment}")
endif()
message(STATUS "${score}")
