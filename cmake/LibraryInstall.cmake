# SPDX-License-Identifier: Apache-2.0
# libquillfort installed for other programs: the shared library alone (component
# library), and what building against it takes (component development): the header as
# <quillfort.h>, the archive, the link to the shared library, the CMake package
# (find_package(Quillfort)), quillfort.pc and the manual page quillfort(3). Nothing
# installed holds the prefix: the CMake files and quillfort.pc find it from where they lie.
include(CMakePackageConfigHelpers)

set(QUILLFORT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillfort)

set_target_properties(quillfort_shared PROPERTIES EXPORT_NAME quillfort)
set_target_properties(quillfort_static PROPERTIES EXPORT_NAME quillfort_static)
# A shared library is mapped, not run: no execute bits.
install(TARGETS quillfort_shared EXPORT QuillfortTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
                COMPONENT library NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS quillfort_static EXPORT QuillfortTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES lib/quillfort.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT QuillfortTargets NAMESPACE Quillfort:: DESTINATION ${QUILLFORT_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/QuillfortConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/QuillfortConfig.cmake
                              INSTALL_DESTINATION ${QUILLFORT_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuillfortConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuillfortConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/QuillfortConfigVersion.cmake
        DESTINATION ${QUILLFORT_CMAKE_DIR} COMPONENT development)

file(RELATIVE_PATH QUILLFORT_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QUILLFORT_PC_TO_PREFIX "${QUILLFORT_PC_TO_PREFIX}")
configure_file(cmake/quillfort.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quillfort.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillfort.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

quillfort_gzipped(quillfort_library_manual doc/quillfort.3)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillfort.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
        COMPONENT development)
