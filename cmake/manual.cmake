# The manual's other forms, made from doc/manual.md (cmake/packaging.cmake
# runs this as a build step):
#
#   cmake -DMODE=man -DIN=doc/manual.md -DOUT=bgm-extract.1 -DGO_MD2MAN=PATH -DVERSION=V -P cmake/manual.cmake
#       the manual page: go-md2man's roff, under a title line with the
#       version, neither hyphenated nor justified, each dash in a word set in bold, italics or code made a
#       minus (so that `--length` never breaks at a line's end and copies
#       as typed), and the NAME line's dash as man's whatis reads it.
#   cmake -DMODE=text -DIN=bgm-extract.1 -DOUT=MANUAL.txt -DGROFF=PATH -P cmake/manual.cmake
#       the manual page as plain text for Notepad: groff's ASCII output
#       without overstrikes, runs of blank lines made one, CRLF lines.

function(run_tool output_variable)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${errors}")
  endif()
  set(${output_variable} "${output}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "man")
  file(READ "${IN}" markdown)
  set(titled "${OUT}.md")
  file(WRITE "${titled}" "% BGM-EXTRACT 1 \"\" \"bgm-extract ${VERSION}\" \"User Commands\"\n\n${markdown}")
  run_tool(ignored "${GO_MD2MAN}" -in "${titled}" -out "${OUT}.roff")
  file(REMOVE "${titled}")
  file(READ "${OUT}.roff" roff)
  file(REMOVE "${OUT}.roff")
  # The words in a font of their own: \fB...\fP, \fI...\fP and the code
  # spans' \fB\fC...\fR.
  string(REGEX MATCHALL "\\\\f[BI](\\\\fC)?[^\\\\\n]*\\\\f[PR]" spans "${roff}")
  list(REMOVE_DUPLICATES spans)
  foreach(span IN LISTS spans)
    string(REPLACE "-" "\\-" minus "${span}")
    string(REPLACE "${span}" "${minus}" roff "${roff}")
  endforeach()
  string(REGEX REPLACE "(\\.SH NAME\n\\.PP\nbgm-extract) - " "\\1 \\\\- " roff "${roff}")
  # No hyphenation and a ragged right margin: .TH would turn hyphenation
  # back on after go-md2man's .nh.
  string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nh\n.ad l\n" roff "${roff}")
  file(WRITE "${OUT}" "${roff}")
elseif(MODE STREQUAL "text")
  run_tool(text "${GROFF}" -t -man -Tascii -P-c -P-b -P-o -P-u "${IN}")
  string(REGEX REPLACE "[ ]+\n" "\n" text "${text}")
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
  string(REGEX REPLACE "^\n+" "" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${OUT}" "${text}")
else()
  message(FATAL_ERROR "MODE=man or MODE=text")
endif()
