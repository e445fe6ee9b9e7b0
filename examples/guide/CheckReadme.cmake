# SPDX-License-Identifier: MIT
# Checks that every part of a guide program between "// README begin" and "// README end"
# appears in README.md word for word, with the markers' indentation taken off each line.
#
#   cmake -DGUIDE_DIR=<examples/guide> -DREADME=<README.md> -P CheckReadme.cmake

cmake_minimum_required(VERSION 3.25)

file(READ ${README} readme)
# Semicolons separate CMake list elements; take them out so that no text is split.
string(REPLACE ";" "<semicolon>" readme "${readme}")
set(begin_marker "// README begin\n")
string(LENGTH "${begin_marker}" begin_length)
set(missing "")
set(checked 0)

file(GLOB sources ${GUIDE_DIR}/*.cpp)
foreach(source IN LISTS sources)
  file(READ ${source} text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  get_filename_component(name ${source} NAME)
  while(TRUE)
    string(FIND "${text}" "${begin_marker}" begin)
    if(begin EQUAL -1)
      break()
    endif()
    # The marker's indentation: what stands between the line start and the marker.
    string(SUBSTRING "${text}" 0 ${begin} before)
    string(FIND "${before}" "\n" line_start REVERSE)
    math(EXPR indent_start "${line_start} + 1")
    string(SUBSTRING "${before}" ${indent_start} -1 indent)

    math(EXPR body_start "${begin} + ${begin_length}")
    string(SUBSTRING "${text}" ${body_start} -1 text)
    string(FIND "${text}" "// README end" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "${name}: \"// README begin\" without \"// README end\"")
    endif()
    string(SUBSTRING "${text}" 0 ${end} body)
    string(SUBSTRING "${text}" ${end} -1 text)
    # Up to the end marker's own line, then without the indentation.
    string(FIND "${body}" "\n" last_newline REVERSE)
    math(EXPR body_length "${last_newline} + 1")
    string(SUBSTRING "${body}" 0 ${body_length} body)
    if(NOT indent STREQUAL "")
      string(REPLACE "\n${indent}" "\n" body "\n${body}")
      string(SUBSTRING "${body}" 1 -1 body)
    endif()

    math(EXPR checked "${checked} + 1")
    string(FIND "${readme}" "${body}" found)
    if(found EQUAL -1)
      string(FIND "${body}" "\n" first_line_end)
      string(SUBSTRING "${body}" 0 ${first_line_end} first_line)
      string(APPEND missing "\n  ${name}: the part starting \"${first_line}\"")
    endif()
  endwhile()
endforeach()

if(NOT missing STREQUAL "")
  string(REPLACE "<semicolon>" ";" missing "${missing}")
  message(FATAL_ERROR "README.md does not show, as the guide programs have them:${missing}")
endif()
message(STATUS "README.md shows all ${checked} parts of the guide programs")
