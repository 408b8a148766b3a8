# SPDX-License-Identifier: Apache-2.0
# Installation in the usual places, and the Debian packages of it (cpack in the build folder):
# quillfort (component program, where every rule without a component goes), libquillfort1
# (component library) and libquillfort-dev (component development).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME program)
# Libraries in the multiarch folder where Debian keeps them (and looks for .pc files when
# cross-compiling); /usr/local has one too.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (DIR)")
endif()
include(GNUInstallDirs)

set(QUILLFORT_MAINTAINER "Quillfort developers <developers@quillfort.example.org>"
    CACHE STRING "Maintainer named in the Debian package")

# Debian keeps manual pages and changelogs compressed (-n: no name or time inside, so the
# package's bytes do not change from build to build). SOURCE.gz lands in the build folder,
# made by TARGET.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(quillfort_gzipped target source)
  get_filename_component(name ${source} NAME)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${name}.gz
    DEPENDS ${source}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
endfunction()
quillfort_gzipped(quillfort_manual doc/quillfort.1)
quillfort_gzipped(quillfort_changelog packaging/changelog.Debian)

install(TARGETS quillfort RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillfort.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QUILLFORT_COMPLETIONS}/quillfort DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${QUILLFORT_COMPLETIONS}/_quillfort DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${QUILLFORT_COMPLETIONS}/quillfort.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
include(cmake/LibraryInstall.cmake)

set(QUILLFORT_COMPONENTS program library development)
set(QUILLFORT_PACKAGES quillfort libquillfort1 libquillfort-dev)
foreach(component package IN ZIP_LISTS QUILLFORT_COMPONENTS QUILLFORT_PACKAGES)
  # Every package carries the copyright and the changelog in a folder of its own name.
  install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QUILLFORT_COMPONENTS})
set(CPACK_PACKAGE_NAME quillfort)
set(CPACK_PACKAGE_CONTACT "${QUILLFORT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLFORT_MAINTAINER}")
# Three packages of one source, as Debian builds them.
set(CPACK_DEBIAN_PACKAGE_SOURCE quillfort)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A Debian revision: the package is not Debian-native, so its changelog is changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

# Each description's first line is the package's summary.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
# libfuse3 is linked in; quillfort mount and unmount run fusermount3 from fuse3.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "fuse3")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "encrypt and decrypt files with a password
Quillfort writes an encrypted or decrypted copy of each file it is given,
using a password and a byte-substitution cipher of its own, with one thread
per processor for large files. The cipher has no integrity protection and is
not meant to resist a determined attacker: see the manual page's SECURITY
section.")
set(QUILLFORT_LIBRARY_TEXT
    "libquillfort gives other programs quillfort's cipher: any byte range of a
file transformed on its own at its offset, descriptors, and whole files
written as the quillfort program writes them, through a C interface. The
cipher has no integrity protection, cannot tell a wrong password, and is not
meant to resist a determined attacker.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "quillfort's file cipher at any offset - shared library
${QUILLFORT_LIBRARY_TEXT}
.
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "quillfort's file cipher at any offset - development files
${QUILLFORT_LIBRARY_TEXT}
.
This package holds the header, the static library, the CMake package, the
pkg-config file and the manual page quillfort(3).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libquillfort1 (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
# The shared library's own control files: shlibs (made by cpack), symbols, and the
# ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/libquillfort1/symbols
                                               ${CMAKE_CURRENT_SOURCE_DIR}/packaging/libquillfort1/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/LibraryPackageScripts.cmake)
include(CPack)
