# The launcher's Exec line for each kind of prefix, as the install step
# writes it (packaging/install_configured.cmake): what it must say, and that
# desktop-file-validate accepts it.
# Run with -DSOURCE_DIR=… -DWORK_DIR=… -DAPP_ID=….
set(cases
    "/usr|Exec=quorvel %U"
    "/opt/quorvel|Exec=/opt/quorvel/bin/quorvel %U"
    "/opt/my videos|Exec=\"/opt/my videos/bin/quorvel\" %U"
    "/opt/a$b\"c`d|Exec=\"/opt/a\\\\$b\\\\\"c\\\\`d/bin/quorvel\" %U")
file(REMOVE_RECURSE "${WORK_DIR}")
set(index 0)
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} prefix)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  math(EXPR index "${index} + 1")

  set(ENV{DESTDIR} "${WORK_DIR}/root${index}")
  set(CMAKE_INSTALL_PREFIX "${prefix}")
  set(QUORVEL_BINDIR bin)
  set(QUORVEL_TEMPLATES "${SOURCE_DIR}/packaging/${APP_ID}.desktop.in")
  set(QUORVEL_DESTINATIONS share/applications)
  set(QUORVEL_WORK_DIR "${WORK_DIR}/work")
  include("${SOURCE_DIR}/packaging/install_configured.cmake")

  set(launcher "$ENV{DESTDIR}${prefix}/share/applications/${APP_ID}.desktop")
  file(STRINGS "${launcher}" exec REGEX "^Exec=")
  if(NOT exec STREQUAL expected)
    message(FATAL_ERROR "prefix ${prefix}: ${exec}, not ${expected}")
  endif()
  execute_process(COMMAND desktop-file-validate "${launcher}" RESULT_VARIABLE valid OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT valid EQUAL 0)
    message(FATAL_ERROR "prefix ${prefix}: desktop-file-validate: ${out}")
  endif()
endforeach()
