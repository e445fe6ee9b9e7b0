# SPDX-License-Identifier: MIT
# Runs quarn_exit_with_threads under LeakSanitizer and checks what its exit check reports.
#
#   cmake -DPROGRAM=<quarn_exit_with_threads> -DMODES=<mode;...> -DEXPECT=nothing|one_vec3
#         -P CheckLeaks.cmake
#
# nothing: exit status 0 and no report. one_vec3: a failing exit status and a report of one
# allocation of one cache line (the vec3 the program leaks), nothing else.
cmake_minimum_required(VERSION 3.25)

# Leak checking on; a report ends the process with LeakSanitizer's own status, not an abort.
set(ENV{ASAN_OPTIONS} "detect_leaks=1:halt_on_error=1:abort_on_error=0")
execute_process(COMMAND ${PROGRAM} ${MODES} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 60)
message("exit status: ${status}\n${out}${err}")

if(EXPECT STREQUAL "nothing")
  if(NOT status EQUAL 0 OR err MATCHES "LeakSanitizer")
    message(FATAL_ERROR "LeakSanitizer reported blocks that the pools of running threads hold")
  endif()
elseif(EXPECT STREQUAL "one_vec3")
  if(status EQUAL 0 OR NOT err MATCHES "LeakSanitizer: detected memory leaks")
    message(FATAL_ERROR "the vec3 leaked on purpose went unreported")
  endif()
  if(NOT err MATCHES "SUMMARY: AddressSanitizer: 64 byte\\(s\\) leaked in 1 allocation\\(s\\)")
    message(FATAL_ERROR "LeakSanitizer reported more than the one vec3 leaked on purpose")
  endif()
else()
  message(FATAL_ERROR "EXPECT must be nothing or one_vec3")
endif()
