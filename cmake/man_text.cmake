# SPDX-License-Identifier: MIT
# Renders a manual page as plain text, for readers without man:
#     cmake -DGROFF=groff -DPAGE=quib.1 -DTEXT=quib.txt -P man_text.cmake
# Plain ASCII, no overstrikes or escapes, with CRLF line ends, so any
# Windows editor shows it.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "groff could not render ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
