# SPDX-License-Identifier: MIT
# Copies a text file with CRLF line ends, as every Windows editor shows
# them (Notepad before 2018 showed LF files as one line):
#     cmake -DIN=LICENSE -DOUT=zip/LICENSE -P crlf.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
