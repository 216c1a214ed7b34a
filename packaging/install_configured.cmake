# Installs the files that name the installed programs by their place, which
# is known only when installing (cmake --install --prefix, CPack's /usr): the
# launcher's Exec line and the service's ExecStart. Included by the install
# script, after it sets QUORVEL_BINDIR (relative to the prefix),
# QUORVEL_TEMPLATES, QUORVEL_DESTINATIONS (one each, relative to the prefix
# or absolute) and QUORVEL_WORK_DIR.

set(QUORVEL_BINDIR "${CMAKE_INSTALL_PREFIX}/${QUORVEL_BINDIR}")
# /usr/bin is on every session's PATH, and a launcher of a system package
# names its command as the distribution's own launchers do. From any other
# prefix the launcher names the program by its path, quoted as desktop
# entries require when the path holds a reserved character.
if(QUORVEL_BINDIR STREQUAL "/usr/bin")
  set(QUORVEL_LAUNCHER quorvel)
else()
  set(QUORVEL_LAUNCHER "${QUORVEL_BINDIR}/quorvel")
  if(QUORVEL_LAUNCHER MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
    # Inside quotes: a quote, a backquote and a dollar sign take a backslash,
    # itself escaped at the string level. (CMake paths hold no backslash.)
    foreach(character "\"" "`" "$")
      string(REPLACE "${character}" "\\\\${character}" QUORVEL_LAUNCHER "${QUORVEL_LAUNCHER}")
    endforeach()
    set(QUORVEL_LAUNCHER "\"${QUORVEL_LAUNCHER}\"")
  endif()
endif()

# One folder per destination, so that installs into several prefixes at once
# (the suite's, CPack's) never write each other's files.
string(MD5 target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(template destination IN ZIP_LISTS QUORVEL_TEMPLATES QUORVEL_DESTINATIONS)
  get_filename_component(name "${template}" NAME_WLE)
  configure_file("${template}" "${QUORVEL_WORK_DIR}/${target}/${name}" @ONLY)
  if(NOT IS_ABSOLUTE "${destination}")
    set(destination "${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${QUORVEL_WORK_DIR}/${target}/${name}")
endforeach()
