# What an install gives hosts: the headers under include/xbmfilter/, a
# pkg-config file and a CMake package. Every path in them is relative to
# where they are installed, so a prefix can be moved as a whole.
include(CMakePackageConfigHelpers)

set(XBMFILTER_MODULE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}xbmfilter${CMAKE_SHARED_LIBRARY_SUFFIX})
set(XBMFILTER_KERNEL_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}imgkernel${CMAKE_SHARED_LIBRARY_SUFFIX})

# Installed, the headers sit side by side in one folder: their mentions of
# each other lose the source tree's folders.
set(XBMFILTER_HEADERS filter/xbmfilter.h kernel/kernel.h imgkernel/imgkernel.h)
string(REPLACE ";" "," header_list "${XBMFILTER_HEADERS}")
set(installed_headers)
foreach(header ${XBMFILTER_HEADERS})
  get_filename_component(name ${header} NAME)
  set(out ${CMAKE_BINARY_DIR}/include/xbmfilter/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${header} -DOUT=${out}
      -DHEADERS=${header_list} -P ${CMAKE_CURRENT_LIST_DIR}/flatten_header.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${header} ${CMAKE_CURRENT_LIST_DIR}/flatten_header.cmake
    VERBATIM)
  list(APPEND installed_headers ${out})
endforeach()
add_custom_target(xbmfilter_installed_headers ALL DEPENDS ${installed_headers})
install(FILES ${installed_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xbmfilter)

# pkg-config: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH XBMFILTER_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" XBMFILTER_PC_TO_PREFIX "${XBMFILTER_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/xbmfilter.pc.in ${CMAKE_BINARY_DIR}/xbmfilter.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/xbmfilter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CMake: find_package(xbmfilter CONFIG).
set(XBMFILTER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/xbmfilter)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/xbmfilterConfig.cmake.in
  ${CMAKE_BINARY_DIR}/xbmfilterConfig.cmake
  INSTALL_DESTINATION ${XBMFILTER_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/xbmfilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/xbmfilterConfig.cmake ${CMAKE_BINARY_DIR}/xbmfilterConfigVersion.cmake
  DESTINATION ${XBMFILTER_CMAKE_DIR})
