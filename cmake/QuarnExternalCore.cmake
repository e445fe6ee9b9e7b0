# SPDX-License-Identifier: MIT
# Builds the binding against a core the user provides instead of building core/.
#
# The preferred form names an imported target of that core (QUARN_CORE_TARGET), loaded by
# find_package(QUARN_CORE_PACKAGE) or defined by the parent project; the installed package
# then finds it the same way, so no path of this machine is written into it. The older form
# gives two absolute paths, which the installed files keep.
#
# Either way the alias quarn_core keeps the name the binding and the tests link, so nothing
# else changes; our own core is neither built nor installed.

if(QUARN_CORE_TARGET)
  if(QUARN_EXTERNAL_CORE_LIBRARY OR QUARN_EXTERNAL_CORE_INCLUDE_DIR)
    message(FATAL_ERROR "QuarnCore: give the core either by QUARN_CORE_TARGET or by "
                        "QUARN_EXTERNAL_CORE_LIBRARY/_INCLUDE_DIR, not both")
  endif()
  if(QUARN_CORE_PACKAGE AND NOT TARGET ${QUARN_CORE_TARGET})
    find_package(${QUARN_CORE_PACKAGE} REQUIRED)
    # Imported here, it would be visible in this project alone; a parent's targets link it
    # through QuarnCore::QuarnCore too.
    if(TARGET ${QUARN_CORE_TARGET} AND NOT QUARN_TOP_LEVEL)
      set_property(TARGET ${QUARN_CORE_TARGET} PROPERTY IMPORTED_GLOBAL TRUE)
    endif()
  endif()
  if(NOT TARGET ${QUARN_CORE_TARGET})
    message(FATAL_ERROR "QuarnCore: QUARN_CORE_TARGET: there is no target ${QUARN_CORE_TARGET}; "
                        "set QUARN_CORE_PACKAGE to the package that defines it, or define it "
                        "before adding QuarnCore")
  endif()
  get_target_property(quarn_core_imported ${QUARN_CORE_TARGET} IMPORTED)
  if(NOT quarn_core_imported)
    message(FATAL_ERROR "QuarnCore: QUARN_CORE_TARGET: ${QUARN_CORE_TARGET} is not an imported "
                        "target (the installed package could not find it again)")
  endif()
  add_library(quarn_core ALIAS ${QUARN_CORE_TARGET})
  # The header's folder is the target's; the binding's objects take only that of it.
  set(QUARN_CORE_API_DIR "$<TARGET_PROPERTY:${QUARN_CORE_TARGET},INTERFACE_INCLUDE_DIRECTORIES>")
  message(STATUS "QuarnCore: using the core ${QUARN_CORE_TARGET}")
  return()
endif()

message(DEPRECATION "QuarnCore: QUARN_EXTERNAL_CORE_LIBRARY and QUARN_EXTERNAL_CORE_INCLUDE_DIR "
                    "write their absolute paths into the installed package and .pc file; name "
                    "an imported target of the core with QUARN_CORE_TARGET (and its package "
                    "with QUARN_CORE_PACKAGE) instead")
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
