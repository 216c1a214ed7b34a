# Fails when a log line in the output of the tests that just ran names one of
# KEYS ("|"-separated): the API keys the application and the tests give their
# database clients, and quorvel-db's access key in the tests. Log lines are the
# application's (a level mark, or a continuation line) and quorvel-db's (a
# time stamp and a level); QtTest's own messages may quote a request and are
# not log lines.
file(STRINGS "${LOG}" log_lines ENCODING UTF-8 REGEX "\\[(INFO|WARN|ERROR)\\] |^   → |^[0-9-]+T[0-9:.]+Z (info|error) ")
string(REPLACE "|" ";" keys "${KEYS}")
foreach(key IN LISTS keys)
  string(FIND "${log_lines}" "${key}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "a log line names the key \"${key}\": see ${LOG}")
  endif()
endforeach()
string(LENGTH "${log_lines}" size)
message(STATUS "${size} characters of log lines read; none names a key")
