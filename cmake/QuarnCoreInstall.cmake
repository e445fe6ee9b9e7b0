# SPDX-License-Identifier: MIT
# Install rules: the two libraries (shared or static), the public headers, the CMake package
# (find_package(QuarnCore CONFIG) -> QuarnCore::QuarnCore), the pkg-config file, the license
# and, when it is built, the API reference. Components: QuarnCore_Runtime (the shared
# libraries), QuarnCore_Development (the rest of what a build against QuarnCore needs),
# QuarnCore_License and QuarnCore_Documentation.
#
# Only QuarnCore and quarn_core are exported. The build-only targets (quarn_build_options,
# quarn_binding_objects) are linked privately or not at all, so the installed interface
# asks for nothing but C++20 and the platform's threads.

include(CMakePackageConfigHelpers)

set(QUARN_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/QuarnCore" CACHE STRING
    "Where the CMake package files of QuarnCore are installed, relative to the prefix")
mark_as_advanced(QUARN_INSTALL_CMAKEDIR)

set(quarn_install_targets QuarnCore)
if(QUARN_OWN_CORE)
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
if(QUARN_OWN_CORE)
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

# pkg-config file. Under the prefix /usr it names /usr, so that pkg-config sees
# /usr/include and the multiarch library folder as the system's and drops them; under any
# other prefix it finds its prefix from the file's own place (${pcfiledir}), so the installed
# tree can be moved; only an absolute CMAKE_INSTALL_LIBDIR pins it. The library names carry
# the configuration's postfix, so a Debug build's file links the Debug libraries.
foreach(quarn_dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${quarn_dir}}")
    set(quarn_pc_${quarn_dir} "${CMAKE_INSTALL_${quarn_dir}}")
  else()
    set(quarn_pc_${quarn_dir} "\${prefix}/${CMAKE_INSTALL_${quarn_dir}}")
  endif()
endforeach()
set(quarn_pc_postfix "$<$<CONFIG:Debug>:${QUARN_DEBUG_POSTFIX}>")
set(quarn_pc_core_cflags "")
if(QUARN_OWN_CORE)
  set(quarn_pc_core_libs "-lquarn_core${quarn_pc_postfix}")
elseif(QUARN_CORE_TARGET)
  # By name only: where the core and its header lie is the core's own business (the
  # compiler's search path, or flags from its own .pc), never a path of this machine.
  set(quarn_pc_core_libs "")
  get_target_property(quarn_core_configurations ${QUARN_CORE_TARGET} IMPORTED_CONFIGURATIONS)
  set(quarn_core_location_properties IMPORTED_LOCATION)
  if(quarn_core_configurations)
    foreach(quarn_configuration IN LISTS quarn_core_configurations)
      list(APPEND quarn_core_location_properties IMPORTED_LOCATION_${quarn_configuration})
    endforeach()
  endif()
  foreach(quarn_property IN LISTS quarn_core_location_properties)
    get_target_property(quarn_core_location ${QUARN_CORE_TARGET} ${quarn_property})
    get_filename_component(quarn_core_file "${quarn_core_location}" NAME)
    if(quarn_core_file MATCHES "^lib(.+)\\.(so|a)(\\.[0-9.]+)?$")
      set(quarn_pc_core_libs "-l${CMAKE_MATCH_1}")
      break()
    endif()
  endforeach()
else()
  set(quarn_pc_core_libs "${QUARN_EXTERNAL_CORE_LIBRARY}")
  set(quarn_pc_core_cflags " -I${QUARN_EXTERNAL_CORE_INCLUDE_DIR}")
endif()
# The platform's threads are a public dependency, as in the CMake package (inline code of
# the headers may use them; empty where libc holds them). The static libraries need nothing
# else that the C++ compiler driver does not bring, so there is no Libs.private.
set(quarn_pc_thread_libs "")
if(CMAKE_THREAD_LIBS_INIT)
  set(quarn_pc_thread_libs " ${CMAKE_THREAD_LIBS_INIT}")
endif()
set(quarn_pc_dir "${PROJECT_BINARY_DIR}/pkgconfig/$<CONFIG>")
# The prefix is only known when installing (cmake --install --prefix, cpack's staging
# folder), so the file is completed then; everything else is filled in now.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(quarn_pc_other_prefix "\${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH quarn_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" quarn_pc_up "${quarn_pc_up}")
  set(quarn_pc_other_prefix "\\\${pcfiledir}/${quarn_pc_up}")
endif()
set(quarn_pc_prefix "@quarn_pc_prefix@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/QuarnCore.pc.in
               ${PROJECT_BINARY_DIR}/QuarnCore.pc.configured @ONLY)
file(GENERATE OUTPUT "${quarn_pc_dir}/QuarnCore.pc.staged"
     INPUT ${PROJECT_BINARY_DIR}/QuarnCore.pc.configured)
install(CODE "
  if(\"\${CMAKE_INSTALL_PREFIX}\" MATCHES \"^/usr/?$\")
    set(quarn_pc_prefix /usr)
  else()
    set(quarn_pc_prefix \"${quarn_pc_other_prefix}\")
  endif()
  configure_file(\"${quarn_pc_dir}/QuarnCore.pc.staged\"
                 \"${quarn_pc_dir}/QuarnCore.pc\" @ONLY)"
  COMPONENT QuarnCore_Development)
install(FILES "${quarn_pc_dir}/QuarnCore.pc"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT QuarnCore_Development)

# The debuggers' printers, with the development files: their modules in
# share/QuarnCore/debugger (lldb imports quarncore_lldb.py from there), and, for the shared
# library, the script gdb's auto-load finds by the library's path,
# share/gdb/auto-load/<prefix>/<libdir>/libQuarnCore.so.<version>-gdb.py, which finds the
# modules from the library's folder.
set(quarn_debugger_dir "${CMAKE_INSTALL_DATADIR}/QuarnCore/debugger")
install(FILES
    ${PROJECT_SOURCE_DIR}/debugger/quarncore_text.py
    ${PROJECT_SOURCE_DIR}/debugger/quarncore_gdb.py
    ${PROJECT_SOURCE_DIR}/debugger/quarncore_lldb.py
  DESTINATION ${quarn_debugger_dir}
  COMPONENT QuarnCore_Development)
if(QUARN_LIBRARY_TYPE STREQUAL "SHARED")
  file(RELATIVE_PATH quarn_debugger_from_libdir "${CMAKE_INSTALL_FULL_LIBDIR}"
       "${CMAKE_INSTALL_PREFIX}/${quarn_debugger_dir}")
  configure_file(${PROJECT_SOURCE_DIR}/debugger/libQuarnCore-gdb.py.in
                 ${PROJECT_BINARY_DIR}/debugger/libQuarnCore-gdb.py @ONLY)
  set(quarn_gdb_script "${PROJECT_BINARY_DIR}/debugger/$<CONFIG>/$<TARGET_FILE_NAME:QuarnCore>-gdb.py")
  file(GENERATE OUTPUT "${quarn_gdb_script}" INPUT ${PROJECT_BINARY_DIR}/debugger/libQuarnCore-gdb.py)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(quarn_gdb_libdir_code "set(quarn_gdb_libdir \"${CMAKE_INSTALL_LIBDIR}\")")
  else()
    # The prefix is the one of the installation (cmake --install --prefix), except in cpack's
    # archive, installed into a staging folder of the build, which stands for the configured one.
    set(quarn_gdb_libdir_code "
      set(quarn_gdb_prefix \"\${CMAKE_INSTALL_PREFIX}\")
      if(quarn_gdb_prefix MATCHES \"/_CPack_Packages/\")
        set(quarn_gdb_prefix \"${CMAKE_INSTALL_PREFIX}\")
      endif()
      set(quarn_gdb_libdir \"\${quarn_gdb_prefix}/${CMAKE_INSTALL_LIBDIR}\")")
  endif()
  install(CODE "${quarn_gdb_libdir_code}
    file(INSTALL DESTINATION
         \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/gdb/auto-load\${quarn_gdb_libdir}\"
         TYPE FILE FILES \"${quarn_gdb_script}\")"
    COMPONENT QuarnCore_Development)
endif()

# The license, in the project's doc folder. A Debian package carries it as its copyright
# file instead (QuarnCorePackaging.cmake), so it is a component of its own.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT QuarnCore_License)

# The API reference, when it is built (QuarnDocs.cmake makes it part of the build then).
if(QUARN_BUILD_DOCS)
  install(DIRECTORY ${QUARN_API_REFERENCE_DIR}/
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/html
    COMPONENT QuarnCore_Documentation)
endif()
