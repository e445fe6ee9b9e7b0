# SPDX-License-Identifier: MIT
# Install rules: the two libraries (shared or static), the public headers, the CMake package
# (find_package(QuarnCore CONFIG) -> QuarnCore::QuarnCore), the pkg-config file and the
# license.
#
# Only QuarnCore and quarn_core are exported. The build-only targets (quarn_build_options,
# quarn_binding_objects) are linked privately or not at all, so the installed interface
# asks for nothing but C++20 and the platform's threads.

include(CMakePackageConfigHelpers)

# Names of the binary packages (QuarnCorePackaging.cmake), Debian style: the run-time one
# carries the SONAME's version. Each has its copy of the license in its own doc folder.
set(QUARN_RUNTIME_PACKAGE "libquarncore${QUARN_SOVERSION}")
set(QUARN_DEVELOPMENT_PACKAGE "libquarncore-dev")

set(QUARN_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/QuarnCore" CACHE STRING
    "Where the CMake package files of QuarnCore are installed, relative to the prefix")
mark_as_advanced(QUARN_INSTALL_CMAKEDIR)

set(quarn_install_targets QuarnCore)
if(NOT QUARN_EXTERNAL_CORE_LIBRARY)
  list(APPEND quarn_install_targets quarn_core)
  # The installed libQuarnCore finds the core installed beside it without help from the
  # application (whose RUNPATH would not cover libQuarnCore's own dependencies).
  if(QUARN_LIBRARY_TYPE STREQUAL "SHARED")
    set_property(TARGET QuarnCore PROPERTY INSTALL_RPATH "$ORIGIN")
  endif()
endif()

install(TARGETS ${quarn_install_targets}
  EXPORT QuarnCoreTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT QuarnCore_Runtime
    NAMELINK_COMPONENT QuarnCore_Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT QuarnCore_Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT QuarnCore_Runtime)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/binding/include/QuarnCore
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT QuarnCore_Development
  FILES_MATCHING PATTERN "*.hpp")
install(FILES ${QUARN_GENERATED_INCLUDE_DIR}/QuarnCore/Export.hpp
              ${QUARN_GENERATED_INCLUDE_DIR}/QuarnCore/Version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/QuarnCore
  COMPONENT QuarnCore_Development)
if(NOT QUARN_EXTERNAL_CORE_LIBRARY)
  # The public headers include <quarn_core.h>, so it sits at the top of the include dir.
  install(FILES ${PROJECT_SOURCE_DIR}/core_api/quarn_core.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT QuarnCore_Development)
endif()

# CMake package
install(EXPORT QuarnCoreTargets
  NAMESPACE QuarnCore::
  FILE QuarnCoreTargets.cmake
  DESTINATION ${QUARN_INSTALL_CMAKEDIR}
  COMPONENT QuarnCore_Development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/QuarnCoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuarnCoreConfig.cmake
  INSTALL_DESTINATION ${QUARN_INSTALL_CMAKEDIR})
# Compatible as the SONAME is: before 1.0 the same minor, from 1.0 on the same major.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(quarn_compatibility SameMinorVersion)
else()
  set(quarn_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/QuarnCoreConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY ${quarn_compatibility})
install(FILES
    ${PROJECT_BINARY_DIR}/QuarnCoreConfig.cmake
    ${PROJECT_BINARY_DIR}/QuarnCoreConfigVersion.cmake
  DESTINATION ${QUARN_INSTALL_CMAKEDIR}
  COMPONENT QuarnCore_Development)

# pkg-config file. Its prefix is found from the file's own place (${pcfiledir}), so the
# installed tree can be moved; only an absolute CMAKE_INSTALL_LIBDIR pins it.
foreach(quarn_dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${quarn_dir}}")
    set(quarn_pc_${quarn_dir} "${CMAKE_INSTALL_${quarn_dir}}")
  else()
    set(quarn_pc_${quarn_dir} "\${prefix}/${CMAKE_INSTALL_${quarn_dir}}")
  endif()
endforeach()
if(QUARN_EXTERNAL_CORE_LIBRARY)
  set(quarn_pc_core_libs "${QUARN_EXTERNAL_CORE_LIBRARY}")
  set(quarn_pc_core_cflags " -I${QUARN_EXTERNAL_CORE_INCLUDE_DIR}")
else()
  set(quarn_pc_core_libs "-lquarn_core")
  set(quarn_pc_core_cflags "")
endif()
# The platform's threads are a public dependency, as in the CMake package (inline code of
# the headers may use them; empty where libc holds them). The static libraries need nothing
# else that the C++ compiler driver does not bring, so there is no Libs.private.
set(quarn_pc_thread_libs "")
if(CMAKE_THREAD_LIBS_INIT)
  set(quarn_pc_thread_libs " ${CMAKE_THREAD_LIBS_INIT}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  # The prefix is only known when installing (cmake --install --prefix), so the file is
  # completed then; everything else is filled in now.
  set(quarn_pc_prefix "@quarn_pc_prefix@")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/QuarnCore.pc.in
                 ${PROJECT_BINARY_DIR}/QuarnCore.pc.staged @ONLY)
  install(CODE "
    set(quarn_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/QuarnCore.pc.staged\"
                   \"${PROJECT_BINARY_DIR}/pkgconfig/QuarnCore.pc\" @ONLY)"
    COMPONENT QuarnCore_Development)
else()
  file(RELATIVE_PATH quarn_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" quarn_pc_up "${quarn_pc_up}")
  set(quarn_pc_prefix "\${pcfiledir}/${quarn_pc_up}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/QuarnCore.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/QuarnCore.pc @ONLY)
endif()
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/QuarnCore.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT QuarnCore_Development)

# The license goes with each component: the run-time files are of no use without it, and
# the development files include the sources of the headers.
set(quarn_license_components QuarnCore_Development)
if(QUARN_LIBRARY_TYPE STREQUAL "SHARED")
  list(APPEND quarn_license_components QuarnCore_Runtime)
endif()
foreach(quarn_component IN LISTS quarn_license_components)
  if(quarn_component STREQUAL "QuarnCore_Runtime")
    set(quarn_package ${QUARN_RUNTIME_PACKAGE})
  else()
    set(quarn_package ${QUARN_DEVELOPMENT_PACKAGE})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${quarn_package}
    RENAME copyright
    COMPONENT ${quarn_component})
endforeach()
