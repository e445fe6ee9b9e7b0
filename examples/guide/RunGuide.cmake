# SPDX-License-Identifier: MIT
# Runs one guide program as a test: it must exit with status 0, and each text its source
# names in a "// prints: <text>" comment must appear in its output.
#
#   cmake -DPROGRAM=<executable> -DSOURCE=<its .cpp> [-DEMULATOR=<command>] -P RunGuide.cmake
#
# EMULATOR is a cross build's CMAKE_CROSSCOMPILING_EMULATOR, which the program runs under.

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} ended with: ${status}")
endif()

file(READ ${SOURCE} source)
# Semicolons separate CMake list elements; take them out so that no text is split.
string(REPLACE ";" "<semicolon>" source "${source}")
string(REPLACE ";" "<semicolon>" output "${output}")
set(marker "// prints: ")
string(LENGTH "${marker}" marker_length)
while(TRUE)
  string(FIND "${source}" "${marker}" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR text_start "${at} + ${marker_length}")
  string(SUBSTRING "${source}" ${text_start} -1 source)
  string(FIND "${source}" "\n" line_end)
  string(SUBSTRING "${source}" 0 ${line_end} expected)
  string(FIND "${output}" "${expected}" found)
  if(found EQUAL -1)
    string(REPLACE "<semicolon>" ";" expected "${expected}")
    message(FATAL_ERROR "${PROGRAM} did not print: ${expected}")
  endif()
endwhile()
