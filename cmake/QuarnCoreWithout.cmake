# SPDX-License-Identifier: MIT
# The optional fast paths of quarn_core.h, by name.
set(QUARN_FAST_PATHS "quarn_varmap_(try_get_[a-z]+|set_taking)")

# Our core as a shared library `target` that lacks the optional functions of quarn_core.h
# whose names match `pattern`: the same sources, those functions left unexported.
function(quarn_add_core_without target pattern)
  get_target_property(sources quarn_core SOURCES)
  list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/core/)
  add_library(${target} SHARED ${sources})
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:quarn_core,INCLUDE_DIRECTORIES>)
  target_link_libraries(${target} PRIVATE quarn_build_options Threads::Threads)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)
  # Named one by one: a name takes precedence over the wildcard that exports the rest.
  file(STRINGS ${PROJECT_SOURCE_DIR}/core_api/quarn_core.h declarations REGEX "${pattern}\\(")
  string(REGEX MATCHALL "${pattern}" hidden_functions "${declarations}")
  list(JOIN hidden_functions ";\n    " hidden_functions)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QuarnCoreWithout.map.in
                 ${target}.map @ONLY)
  target_link_options(${target} PRIVATE
                      "LINKER:--version-script=${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
endfunction()
