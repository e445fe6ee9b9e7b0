# SPDX-License-Identifier: MIT
# cpack: one .tar.gz of the whole install (`cmake --workflow --preset package`;
# scripts/check-packages checks it). The Debian packages come from debian/ through
# dpkg-buildpackage instead.

set(CPACK_PACKAGE_NAME QuarnCore)
set(CPACK_PACKAGE_VENDOR "The QuarnCore developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build/")
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
# Read by cpack when it runs: the archive's times are those of the last commit, so the same
# commit gives the same archive (unless the caller set SOURCE_DATE_EPOCH itself).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/QuarnCPackTimes.cmake)
set(CPACK_QUARN_SOURCE_DIR ${PROJECT_SOURCE_DIR})

include(CPack)
