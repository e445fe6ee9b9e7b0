# SPDX-License-Identifier: MIT
# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS), to mend two things
# its Debian generator (CMake 3.25) does otherwise than Debian:
# - a package holding libraries under /usr/lib gets a postinst and a postrm that call
#   ldconfig; Debian refreshes the loader's cache through dpkg's ldconfig trigger instead
#   (the package's triggers file), so those two scripts are taken out;
# - the -dbgsym package lists its files in md5sums by their paths in the build folder,
#   and has them executable and without a doc folder; it gets md5sums of its own paths,
#   mode 0644, and the doc folder of the package it belongs to, as debhelper makes it.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(QUARN_DPKG_DEB dpkg-deb REQUIRED)

# The scripts as cpack writes them, blank lines aside: anything else stops here.
set(quarn_cpack_postinst "#!/bin/sh\nset -e\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(quarn_cpack_postrm "#!/bin/sh\nset -e\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

function(quarn_drop_ldconfig_scripts tree deb changed)
  foreach(script IN ITEMS postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" text)
      string(REGEX REPLACE "\n+" "\n" text "${text}")
      if(NOT text STREQUAL quarn_cpack_${script})
        message(FATAL_ERROR "${deb}: its ${script} is not cpack's ldconfig call:\n${text}")
      endif()
      if(NOT EXISTS "${tree}/DEBIAN/triggers")
        message(FATAL_ERROR "${deb} calls ldconfig but has no triggers file")
      endif()
      file(REMOVE "${path}")
      set(${changed} ON PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(quarn_mend_debug_package tree deb)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT files)
  set(sums "")
  foreach(path IN LISTS files)
    file(MD5 "${tree}/${path}" sum)
    string(APPEND sums "${sum}  ${path}\n")
    file(CHMOD "${tree}/${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
  file(STRINGS "${tree}/DEBIAN/control" package REGEX "^Package: ")
  string(REGEX REPLACE "^Package: (.*)-dbgsym$" "\\1" owner "${package}")
  if(owner STREQUAL package)
    message(FATAL_ERROR "${deb}: not a -dbgsym package (${package})")
  endif()
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${owner}" "${tree}/usr/share/doc/${owner}-dbgsym" SYMBOLIC)
endfunction()

foreach(quarn_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT quarn_deb MATCHES "\\.d?deb$")
    continue()
  endif()
  set(quarn_tree "${CPACK_TOPLEVEL_DIRECTORY}/quarn-rebuild")
  file(REMOVE_RECURSE "${quarn_tree}")
  execute_process(COMMAND ${QUARN_DPKG_DEB} --raw-extract "${quarn_deb}" "${quarn_tree}"
                  COMMAND_ERROR_IS_FATAL ANY)
  set(quarn_changed OFF)
  if(quarn_deb MATCHES "\\.ddeb$")
    quarn_mend_debug_package("${quarn_tree}" "${quarn_deb}")
    set(quarn_changed ON)
  else()
    quarn_drop_ldconfig_scripts("${quarn_tree}" "${quarn_deb}" quarn_changed)
  endif()
  if(quarn_changed)
    execute_process(COMMAND ${QUARN_DPKG_DEB} --root-owner-group -Zxz --build "${quarn_tree}"
                            "${quarn_deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${quarn_tree}")
endforeach()
