# SPDX-License-Identifier: MIT
# The API reference: the `docs` target renders the `///` comments of the public headers and
# of the core's C interface with Doxygen, into ${PROJECT_BINARY_DIR}/api/html, with the pages
# of docs/ beside them and the usage guide as its main page. Any warning,
# an undocumented public entity among them, fails the build. Asked for, it is part of the
# default build, so that the install rules (QuarnCoreInstall.cmake) find it.

find_package(Doxygen)
if(NOT DOXYGEN_FOUND)
  message(FATAL_ERROR
          "QUARN_BUILD_DOCS needs Doxygen, which was not found: install it (scripts/install-deps, "
          "Debian package doxygen) or configure with -DQUARN_BUILD_DOCS=OFF")
endif()

set(DOXYGEN_PROJECT_NAME "QuarnCore")
set(DOXYGEN_PROJECT_NUMBER "${PROJECT_VERSION}")
set(DOXYGEN_PROJECT_BRIEF "C++20 binding of the Quarn engine core")
set(DOXYGEN_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/api")
set(QUARN_API_REFERENCE_DIR "${DOXYGEN_OUTPUT_DIRECTORY}/html")
set(DOXYGEN_GENERATE_HTML YES)
set(DOXYGEN_GENERATE_LATEX NO)
set(DOXYGEN_FULL_PATH_NAMES YES)
# Headers are named as an application includes them: <QuarnCore/VarMap.hpp>, <quarn_core.h>.
set(DOXYGEN_STRIP_FROM_PATH "${PROJECT_SOURCE_DIR}/binding/include" "${QUARN_GENERATED_INCLUDE_DIR}"
    "${PROJECT_SOURCE_DIR}/core_api" "${PROJECT_SOURCE_DIR}/docs")
set(DOXYGEN_STRIP_FROM_INC_PATH ${DOXYGEN_STRIP_FROM_PATH})
set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
set(DOXYGEN_SORT_MEMBER_DOCS NO)

# What an application may name: everything outside quarn::detail.
set(DOXYGEN_EXTRACT_ALL NO)
set(DOXYGEN_EXTRACT_PRIVATE NO)
set(DOXYGEN_EXCLUDE_SYMBOLS "quarn::detail" "detail")
set(DOXYGEN_ENABLE_PREPROCESSING YES)
set(DOXYGEN_MACRO_EXPANSION YES)
set(DOXYGEN_EXPAND_ONLY_PREDEF YES)
set(DOXYGEN_PREDEFINED "QUARN_API=" "QUARN_CORE_API=")

# The pages: docs/guide/README.md is the main page; links are rewritten for Doxygen, which
# knows pages but neither headings' anchors nor files outside its input.
# The measured figures stay out: they are no reference, and their command lines are more
# than Doxygen's Markdown reads without complaint.
file(GLOB_RECURSE quarn_doc_pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
list(REMOVE_ITEM quarn_doc_pages "${PROJECT_SOURCE_DIR}/docs/performance.md"
     "${PROJECT_SOURCE_DIR}/docs/performance-history.md")
set(DOXYGEN_USE_MDFILE_AS_MAINPAGE "${PROJECT_SOURCE_DIR}/docs/guide/README.md")
set(DOXYGEN_FILTER_PATTERNS "*.md=sed -E -f ${PROJECT_SOURCE_DIR}/cmake/DoxygenMarkdown.sed")

set(DOXYGEN_QUIET YES)
set(DOXYGEN_WARNINGS YES)
set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
set(DOXYGEN_WARN_IF_DOC_ERROR YES)
set(DOXYGEN_WARN_IF_INCOMPLETE_DOC YES)
set(DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)

file(GLOB quarn_public_headers CONFIGURE_DEPENDS
     "${PROJECT_SOURCE_DIR}/binding/include/QuarnCore/*.hpp")
doxygen_add_docs(docs ALL
  ${quarn_public_headers}
  "${QUARN_GENERATED_INCLUDE_DIR}/QuarnCore/Version.hpp"
  "${QUARN_GENERATED_INCLUDE_DIR}/QuarnCore/Export.hpp"
  "${PROJECT_SOURCE_DIR}/core_api/quarn_core.h"
  ${quarn_doc_pages}
  COMMENT "API reference (Doxygen) into ${DOXYGEN_OUTPUT_DIRECTORY}/html")
