# SPDX-License-Identifier: MIT
# cpack: one .tar.gz of the whole install, and Debian packages per component:
#   libquarncore<SOVERSION>  the shared libraries with their SONAME links, and the license
#   libquarncore-dev         headers, the .so links, the CMake package, the .pc file, and
#                            the license (with static libraries it holds them too, and is
#                            the only package)
# `cmake --workflow --preset package` builds them; scripts/check-packages checks them.

set(QUARN_PACKAGE_CONTACT "The QuarnCore developers" CACHE STRING
    "The maintainer named in the Debian packages")

set(CPACK_PACKAGE_NAME QuarnCore)
set(CPACK_PACKAGE_VENDOR "The QuarnCore developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "C++20 binding of the Quarn engine core")
set(CPACK_PACKAGE_CONTACT "${QUARN_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build/")

if(QUARN_LIBRARY_TYPE STREQUAL "SHARED")
  set(CPACK_COMPONENTS_ALL QuarnCore_Runtime QuarnCore_Development)
else()
  set(CPACK_COMPONENTS_ALL QuarnCore_Development)
endif()
# The archive holds the whole install; the Debian packages are split.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_QUARNCORE_RUNTIME_PACKAGE_NAME ${QUARN_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_QUARNCORE_RUNTIME_PACKAGE_SECTION libs)
# Depends on the C and C++ run-time libraries as dpkg-shlibdeps finds them, and tells
# packages built against it which version they need (the shlibs file: this one or a later
# patch release).
set(CPACK_DEBIAN_QUARNCORE_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_QUARNCORE_DEVELOPMENT_PACKAGE_NAME ${QUARN_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_QUARNCORE_DEVELOPMENT_PACKAGE_SECTION libdevel)
if(QUARN_LIBRARY_TYPE STREQUAL "SHARED")
  set(CPACK_DEBIAN_QUARNCORE_DEVELOPMENT_PACKAGE_DEPENDS
      "${QUARN_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
endif()
set(CPACK_COMPONENT_QUARNCORE_RUNTIME_DESCRIPTION
    "C++20 binding of the Quarn engine core: the shared libraries")
set(CPACK_COMPONENT_QUARNCORE_DEVELOPMENT_DESCRIPTION
    "C++20 binding of the Quarn engine core: headers, CMake package and pkg-config file")

include(CPack)
