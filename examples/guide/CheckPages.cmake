# SPDX-License-Identifier: MIT
# Checks that the documentation shows the example programs' code as it stands:
# - every part of a guide program <name>.cpp between "// page begin" and "// page end"
#   appears word for word, with the markers' indentation taken off each line, in its page:
#   docs/guide/<name>.md, or docs/<name>.md for a topic with a page of its own;
# - each file of SHOWN_WHOLE appears whole in README.md.
#
#   cmake -DGUIDE_DIR=<examples/guide> -DDOCS_DIR=<docs> -DREADME=<README.md>
#         -DSHOWN_WHOLE=<file;file> -P CheckPages.cmake

cmake_minimum_required(VERSION 3.25)

# Semicolons separate CMake list elements; take them out so that no text is split.
function(read_unsplit path out)
  file(READ ${path} text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(begin_marker "// page begin\n")
string(LENGTH "${begin_marker}" begin_length)
set(missing "")
set(checked 0)

file(GLOB sources ${GUIDE_DIR}/*.cpp)
foreach(source IN LISTS sources)
  get_filename_component(name ${source} NAME)
  get_filename_component(stem ${source} NAME_WE)
  set(page ${DOCS_DIR}/guide/${stem}.md)
  if(NOT EXISTS ${page})
    set(page ${DOCS_DIR}/${stem}.md)
  endif()
  if(NOT EXISTS ${page})
    string(APPEND missing "\n  ${name}: no page docs/guide/${stem}.md or docs/${stem}.md")
    continue()
  endif()
  file(RELATIVE_PATH page_name ${DOCS_DIR}/.. ${page})
  read_unsplit(${page} page_text)
  read_unsplit(${source} text)
  set(parts 0)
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
    string(FIND "${text}" "// page end" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "${name}: \"// page begin\" without \"// page end\"")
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

    math(EXPR parts "${parts} + 1")
    string(FIND "${page_text}" "${body}" found)
    if(found EQUAL -1)
      string(FIND "${body}" "\n" first_line_end)
      string(SUBSTRING "${body}" 0 ${first_line_end} first_line)
      string(APPEND missing "\n  ${page_name} lacks ${name}'s part starting \"${first_line}\"")
    endif()
  endwhile()
  if(parts EQUAL 0)
    string(APPEND missing "\n  ${name} marks no part for ${page_name}")
  endif()
  math(EXPR checked "${checked} + ${parts}")
endforeach()

read_unsplit(${README} readme)
foreach(file IN LISTS SHOWN_WHOLE)
  read_unsplit(${file} text)
  math(EXPR checked "${checked} + 1")
  string(FIND "${readme}" "${text}" found)
  if(found EQUAL -1)
    file(RELATIVE_PATH file_name ${DOCS_DIR}/.. ${file})
    string(APPEND missing "\n  README.md lacks ${file_name} as a whole")
  endif()
endforeach()

if(NOT missing STREQUAL "")
  string(REPLACE "<semicolon>" ";" missing "${missing}")
  message(FATAL_ERROR "The documentation does not show the examples as they are:${missing}")
endif()
message(STATUS "The documentation shows all ${checked} parts of the examples")
