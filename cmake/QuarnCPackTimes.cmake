# SPDX-License-Identifier: MIT
# Run by cpack (CPACK_PROJECT_CONFIG_FILE): SOURCE_DATE_EPOCH, which cpack's archives take
# their times from, is the last commit's time. Outside a git checkout it stays unset.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(QUARN_GIT git)
  if(QUARN_GIT)
    execute_process(COMMAND ${QUARN_GIT} -C "${CPACK_QUARN_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE quarn_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE quarn_git_result ERROR_QUIET)
    if(quarn_git_result EQUAL 0 AND quarn_commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${quarn_commit_time}")
    endif()
  endif()
endif()
