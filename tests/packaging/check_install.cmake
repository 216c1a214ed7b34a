# Installs the build into a fresh prefix and checks what a desktop finds there:
# both programs and their manual pages, a launcher that passes with
# desktop-file-validate, runs the installed program and opens quorvel:// links
# and video files, the icon, AppStream metainfo that appstreamcli accepts, the
# party server's unit, and the package's copyright and changelog.
# Run with -DBUILD_DIR=… -DPREFIX=… -DAPP_ID=….
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" RESULT_VARIABLE installed
                OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(desktop "${PREFIX}/share/applications/${APP_ID}.desktop")
set(metainfo "${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml")
foreach(expected "${PREFIX}/bin/quorvel" "${PREFIX}/bin/quorvel-db" "${desktop}" "${metainfo}"
        "${PREFIX}/share/icons/hicolor/scalable/apps/${APP_ID}.svg" "${PREFIX}/share/man/man1/quorvel.1.gz"
        "${PREFIX}/share/man/man1/quorvel-db.1.gz" "${PREFIX}/lib/systemd/system/quorvel-db.service"
        "${PREFIX}/share/doc/quorvel/copyright" "${PREFIX}/share/doc/quorvel/changelog.Debian.gz")
  if(NOT EXISTS "${expected}")
    message(FATAL_ERROR "not installed: ${expected}")
  endif()
endforeach()

file(STRINGS "${desktop}" schemes REGEX "^MimeType=.*x-scheme-handler/quorvel;")
# %U: a file manager hands one or more files, a browser a link, and each
# reaches the program as an argument of its own. Outside /usr the launcher
# names the program by its path: that prefix's bin is seldom on PATH.
file(STRINGS "${desktop}" exec REGEX "^Exec=${PREFIX}/bin/quorvel %U$")
if(NOT schemes OR NOT exec)
  message(FATAL_ERROR "the launcher does not hand quorvel:// links and files to quorvel")
endif()
# A file manager offers "Open with" for the types listed, so the common video
# containers must all be there.
foreach(type video/mp4 video/x-matroska video/webm video/x-msvideo video/quicktime video/mpeg video/ogg video/x-flv
        video/mp2t)
  file(STRINGS "${desktop}" listed REGEX "^MimeType=(.*;)?${type};")
  if(NOT listed)
    message(FATAL_ERROR "the launcher does not open ${type} files")
  endif()
endforeach()

foreach(check "desktop-file-validate;${desktop}" "appstreamcli;validate;--no-net;--strict;${metainfo}")
  execute_process(COMMAND ${check} RESULT_VARIABLE valid OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT valid EQUAL 0)
    message(FATAL_ERROR "${check}: ${out}")
  endif()
endforeach()
