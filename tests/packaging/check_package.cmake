# Makes the .deb of the build in BUILD_DIR with CPack, into OUTPUT_DIR, and
# runs Debian's checker on it: no error and no warning (an override the
# package ships, with its reason, counts as neither). Also checks what the
# checker cannot know: the section, dependencies found from the binaries, and
# a launcher that names the command as a /usr package does.
# Run with -DBUILD_DIR=… -DOUTPUT_DIR=… -DAPP_ID=….
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message(STATUS "SKIPPED: lintian is not installed (Debian package lintian)")
  return()
endif()

file(REMOVE_RECURSE "${OUTPUT_DIR}")
execute_process(COMMAND cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUTPUT_DIR}"
                RESULT_VARIABLE packed OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB package "${OUTPUT_DIR}/*.deb")
list(LENGTH package count)
if(NOT packed EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack (exit ${packed}):\n${out}")
endif()

execute_process(COMMAND "${LINTIAN}" --fail-on error,warning --no-tag-display-limit "${package}"
                RESULT_VARIABLE checked OUTPUT_VARIABLE report ERROR_VARIABLE report)
message(STATUS "lintian ${package}:\n${report}")
if(NOT checked EQUAL 0 OR report MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "lintian finds errors or warnings (exit ${checked})")
endif()

execute_process(COMMAND dpkg-deb --field "${package}" Section Depends OUTPUT_VARIABLE control)
if(NOT control MATCHES "Section: video\n" OR NOT control MATCHES "libmpv[0-9]" OR NOT control MATCHES "libsqlite3")
  message(FATAL_ERROR "the package's section or generated dependencies are wrong:\n${control}")
endif()
execute_process(COMMAND dpkg-deb --fsys-tarfile "${package}" COMMAND tar -xO ./usr/share/applications/${APP_ID}.desktop
                OUTPUT_VARIABLE launcher)
if(NOT launcher MATCHES "\nExec=quorvel %U\n")
  message(FATAL_ERROR "the packaged launcher does not run quorvel from PATH:\n${launcher}")
endif()
