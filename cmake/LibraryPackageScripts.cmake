# SPDX-License-Identifier: Apache-2.0
# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS). cpack gives a
# package with a shared library postinst and postrm scripts that call ldconfig; Debian
# runs ldconfig once per dpkg run through the trigger libquillfort1 already activates, so
# the scripts are taken out of it again.
find_program(DPKG_DEB dpkg-deb)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "^libquillfort[0-9]+_.*\\.deb$")
    continue()
  endif()
  if(NOT DPKG_DEB)
    message(WARNING "dpkg-deb is missing: ${name} keeps its ldconfig scripts")
    return()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/without-ldconfig)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${package} OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
