# SPDX-License-Identifier: MIT
# Builds the std::format test with COMPILER (clang++-16) and libc++ in BUILD_DIR and runs it;
# says "skipped:" where that compiler or libc++ is missing.
if(NOT COMPILER OR NOT EXISTS "${COMPILER}")
  message("skipped: clang++-16 not found (Debian packages clang-16, libc++-16-dev, libc++abi-16-dev)")
  return()
endif()
execute_process(COMMAND ${COMPILER} -stdlib=libc++ -std=c++20 -fexperimental-library
                        -fsyntax-only -x c++ -
                INPUT_FILE ${CMAKE_CURRENT_LIST_DIR}/std/probe.cpp
                RESULT_VARIABLE probe OUTPUT_QUIET ERROR_QUIET)
if(NOT probe EQUAL 0)
  message("skipped: ${COMPILER} finds no libc++ with <format> (Debian packages libc++-16-dev, libc++abi-16-dev)")
  return()
endif()
foreach(step IN ITEMS configure build run)
  if(step STREQUAL "configure")
    set(command ${CMAKE_COMMAND} -G Ninja -S ${CMAKE_CURRENT_LIST_DIR}/std -B ${BUILD_DIR}
                -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=${COMPILER}
                -DCMAKE_C_COMPILER=${C_COMPILER} -DQUARN_SOURCE_DIR=${SOURCE_DIR})
  elseif(step STREQUAL "build")
    set(command ${CMAKE_COMMAND} --build ${BUILD_DIR} -j 2)
  else()
    set(command ${BUILD_DIR}/quarn_std_format_test)
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "std::format test: the ${step} step failed (${result})")
  endif()
endforeach()
