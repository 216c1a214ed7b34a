# The package's copyright file, in Debian's machine-readable format, made from
# the licence files of the sources at configure time: LICENSE for Quorvel's
# own code, the fonts' OFL files for the fonts compiled into the program.

# `text` as a field's continuation lines: each after one space, an empty one
# as " .".
function(quorvel_dep5_text text out)
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(STRIP "${text}" text)
  string(REPLACE "\n" "\n " text " ${text}")
  set(previous "")
  while(NOT text STREQUAL previous)
    set(previous "${text}")
    string(REPLACE "\n \n" "\n .\n" text "${text}")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The holder named on the first "Copyright" line of `file`, and the text from
# the line that starts with `start` on.
function(quorvel_read_licence file start holder_out text_out)
  file(READ "${file}" licence)
  if(NOT licence MATCHES "Copyright (\\(c\\) )?([^\n]+)")
    message(FATAL_ERROR "no copyright line in ${file}")
  endif()
  set(${holder_out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  string(FIND "${licence}" "${start}" at)
  if(at LESS 0)
    message(FATAL_ERROR "no \"${start}\" in ${file}")
  endif()
  string(SUBSTRING "${licence}" ${at} -1 licence)
  quorvel_dep5_text("${licence}" text)
  set(${text_out} "${text}" PARENT_SCOPE)
endfunction()

quorvel_read_licence(${PROJECT_SOURCE_DIR}/LICENSE "Permission is hereby granted" QUORVEL_COPYRIGHT EXPAT_TEXT)
quorvel_read_licence(${PROJECT_SOURCE_DIR}/assets/fonts/OFL-Inter.txt "SIL OPEN FONT LICENSE" INTER_COPYRIGHT OFL_TEXT)
quorvel_read_licence(${PROJECT_SOURCE_DIR}/assets/fonts/OFL-SpaceGrotesk.txt "SIL OPEN FONT LICENSE"
                     SPACE_GROTESK_COPYRIGHT OFL_TEXT)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
