# Writes the man page korvel.1 from `korvel --help`.
#   cmake -DKORVEL=path/to/korvel -DOUT=korvel.1 -DVERSION=x.y -P manpage.cmake
execute_process(COMMAND ${KORVEL} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "korvel --help failed: ${rc}")
endif()
# roff escapes: backslashes, hyphens, and lines that would start a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
file(WRITE ${OUT}.tmp
".TH KORVEL 1 \"\" \"Korvel ${VERSION}\" \"User Commands\"
.SH NAME
korvel \\- batch photo resizer and converter
.SH DESCRIPTION
.nf
${help}.fi
.SH FILES
The desktop program \\fBkorvel\\-gui\\fR keeps its settings in
\\fI$XDG_CONFIG_HOME/korvel\\-gui/korvel\\-gui.ini\\fR and its saved log in
\\fI$XDG_STATE_HOME/korvel\\-gui/korvel\\-gui.log\\fR
(by default under \\fI~/.config\\fR and \\fI~/.local/state\\fR).
")
file(RENAME ${OUT}.tmp ${OUT})
