# SPDX-License-Identifier: MIT
# cpack: one .tar.gz of the whole install, and Debian packages:
#   libquarncore<SOVERSION>         the shared libraries with their SONAME links
#   libquarncore<SOVERSION>-dbgsym  their debug information (the libraries are stripped)
#   libquarncore-dev                headers, the .so links, the CMake package, the .pc file
#                                   (with static libraries it holds them too, and is the
#                                   only package)
#   libquarncore-doc                the API reference, when it is built (QUARN_BUILD_DOCS)
# Each Debian package has the license as its copyright file and a Debian changelog, in
# /usr/share/doc/<package>; the archive has the license in the project's doc folder.
# `cmake --workflow --preset package` builds them; scripts/check-packages checks them.

set(QUARN_PACKAGE_CONTACT "QuarnCore developers <quarncore@example.org>" CACHE STRING
    "The maintainer named in the Debian packages: Name <address>")
# dpkg and lintian take the field apart as a name and an address.
if(NOT QUARN_PACKAGE_CONTACT MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ .]+>$")
  message(FATAL_ERROR "QUARN_PACKAGE_CONTACT must be a name and an address, as in "
                      "\"QuarnCore developers <quarncore@example.org>\", not "
                      "\"${QUARN_PACKAGE_CONTACT}\"")
endif()

# Debian style: the run-time package carries the SONAME's version.
set(QUARN_RUNTIME_PACKAGE "libquarncore${QUARN_SOVERSION}")
set(QUARN_DEVELOPMENT_PACKAGE "libquarncore-dev")
set(QUARN_DOCUMENTATION_PACKAGE "libquarncore-doc")

set(CPACK_PACKAGE_NAME QuarnCore)
set(CPACK_PACKAGE_VENDOR "The QuarnCore developers")
set(CPACK_PACKAGE_CONTACT "${QUARN_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build/")
# The archive holds the whole default install, so the files only a Debian package has
# (below) are left out of it.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

# Debian packages: one per group of components.
set(quarn_debian_groups development)
if(QUARN_LIBRARY_TYPE STREQUAL "SHARED")
  list(PREPEND quarn_debian_groups runtime)
endif()
if(QUARN_BUILD_DOCS)
  list(APPEND quarn_debian_groups doc)
endif()
set(quarn_runtime_component QuarnCore_Runtime)
set(quarn_development_component QuarnCore_Development)
set(quarn_doc_component QuarnCore_Documentation)
set(quarn_runtime_package ${QUARN_RUNTIME_PACKAGE})
set(quarn_development_package ${QUARN_DEVELOPMENT_PACKAGE})
set(quarn_doc_package ${QUARN_DOCUMENTATION_PACKAGE})

# The Debian changelog: the package's own history (CHANGELOG.md is the project's), compressed
# without a name or a time stamp so that it is the same in every build.
find_program(QUARN_GZIP gzip REQUIRED)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
               ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND ${QUARN_GZIP} -9 --no-name --stdout ${PROJECT_BINARY_DIR}/debian/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz
                RESULT_VARIABLE quarn_gzip_result)
if(NOT quarn_gzip_result EQUAL 0)
  message(FATAL_ERROR "QuarnCore: gzip could not compress the Debian changelog")
endif()

set(CPACK_COMPONENTS_ALL "")
foreach(quarn_group IN LISTS quarn_debian_groups)
  set(quarn_component ${quarn_${quarn_group}_component})
  set(quarn_package ${quarn_${quarn_group}_package})
  # Only named, never in a default install: the archive and `cmake --install` have the
  # license in the doc folder instead.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${quarn_package}
    RENAME copyright
    COMPONENT ${quarn_component}_Debian
    EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${quarn_package}
    COMPONENT ${quarn_component}_Debian
    EXCLUDE_FROM_ALL)
  list(APPEND CPACK_COMPONENTS_ALL ${quarn_component} ${quarn_component}_Debian)
  string(TOUPPER ${quarn_group} quarn_group_upper)
  set(CPACK_DEBIAN_${quarn_group_upper}_PACKAGE_NAME ${quarn_package})
endforeach()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SOURCE quarncore)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Depends on the C and C++ run-time libraries as dpkg-shlibdeps finds them, and tells
# packages built against it which version they need (the shlibs file: this one or a later
# patch release). The loader's cache is refreshed by dpkg's ldconfig trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
# cpack's ldconfig scripts and its -dbgsym package are mended afterwards.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/QuarnDebianScripts.cmake)
# Description: a synopsis, then lines of at most 80 characters once cpack indents them.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "C++20 binding of the Quarn engine core - shared libraries
QuarnCore is the object-oriented C++20 binding of the Quarn engine core:
wrappers held by std::shared_ptr that give their core reference back exactly
once, a class hierarchy chosen by the core's type names, dynamic values, and
callables stored in variant maps and run by name, also for the core's
callbacks on any thread.

This package holds the shared libraries libQuarnCore and libquarn_core, an
implementation of the core.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
if(QUARN_LIBRARY_TYPE STREQUAL "SHARED")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${QUARN_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
  set(quarn_development_holds "the links to the shared libraries")
else()
  set(quarn_development_holds "the static libraries")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "C++20 binding of the Quarn engine core - development files
QuarnCore is the object-oriented C++20 binding of the Quarn engine core.

This package holds what a program built against QuarnCore needs: the
headers, ${quarn_development_holds}, the CMake package
(find_package(QuarnCore)) and the pkg-config file.")

set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOC_DESCRIPTION
    "C++20 binding of the Quarn engine core - API reference
QuarnCore is the object-oriented C++20 binding of the Quarn engine core.

This package holds the API reference of its public headers and of the
core's C interface, in HTML.")

include(CPack)
foreach(quarn_group IN LISTS quarn_debian_groups)
  cpack_add_component_group(${quarn_group})
  cpack_add_component(${quarn_${quarn_group}_component} GROUP ${quarn_group})
  cpack_add_component(${quarn_${quarn_group}_component}_Debian GROUP ${quarn_group})
endforeach()
