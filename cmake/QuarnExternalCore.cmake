# SPDX-License-Identifier: MIT
# Builds the binding against a core the user provides instead of building core/.
#
# The user's library becomes the imported target QuarnCore::quarn_core; the alias
# quarn_core keeps the name the binding and the tests link, so nothing else changes.
# Our own core is then neither built nor installed: the user's library is a run-time
# dependency of libQuarnCore that the dynamic loader must find.

if(NOT QUARN_EXTERNAL_CORE_LIBRARY OR NOT QUARN_EXTERNAL_CORE_INCLUDE_DIR)
  message(FATAL_ERROR "QuarnCore: QUARN_EXTERNAL_CORE_LIBRARY and "
                      "QUARN_EXTERNAL_CORE_INCLUDE_DIR go together; set both or neither")
endif()
foreach(quarn_path_variable IN ITEMS QUARN_EXTERNAL_CORE_LIBRARY QUARN_EXTERNAL_CORE_INCLUDE_DIR)
  if(NOT IS_ABSOLUTE "${${quarn_path_variable}}")
    message(FATAL_ERROR "QuarnCore: ${quarn_path_variable} must be an absolute path, "
                        "not \"${${quarn_path_variable}}\"")
  endif()
endforeach()
if(NOT EXISTS "${QUARN_EXTERNAL_CORE_LIBRARY}" OR IS_DIRECTORY "${QUARN_EXTERNAL_CORE_LIBRARY}")
  message(FATAL_ERROR "QuarnCore: QUARN_EXTERNAL_CORE_LIBRARY: no library file at "
                      "${QUARN_EXTERNAL_CORE_LIBRARY}")
endif()
if(NOT EXISTS "${QUARN_EXTERNAL_CORE_INCLUDE_DIR}/quarn_core.h")
  message(FATAL_ERROR "QuarnCore: QUARN_EXTERNAL_CORE_INCLUDE_DIR: no quarn_core.h in "
                      "${QUARN_EXTERNAL_CORE_INCLUDE_DIR}")
endif()

# GLOBAL, so that the alias below and the exported link interface of QuarnCore resolve in
# every directory of a parent project too.
add_library(QuarnCore::quarn_core SHARED IMPORTED GLOBAL)
set_target_properties(QuarnCore::quarn_core PROPERTIES
  IMPORTED_LOCATION "${QUARN_EXTERNAL_CORE_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${QUARN_EXTERNAL_CORE_INCLUDE_DIR}")
add_library(quarn_core ALIAS QuarnCore::quarn_core)

set(QUARN_CORE_API_DIR "${QUARN_EXTERNAL_CORE_INCLUDE_DIR}")
message(STATUS "QuarnCore: using the core ${QUARN_EXTERNAL_CORE_LIBRARY}")
