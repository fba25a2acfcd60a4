# xbmtool.1, written at build time from the built tool's own help texts, so
# that the page says what the tool does. Included after the xbmtool target.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "no Python 3 interpreter: xbmtool.1 is neither built nor installed")
  return()
endif()

set(XBMTOOL_MANPAGE ${CMAKE_BINARY_DIR}/xbmtool.1)
add_custom_command(OUTPUT ${XBMTOOL_MANPAGE}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/manpage.py
    $<TARGET_FILE:xbmtool> ${PROJECT_VERSION} ${XBMTOOL_MANPAGE}
  DEPENDS xbmtool ${CMAKE_CURRENT_LIST_DIR}/manpage.py
  COMMENT "Writing xbmtool.1 from xbmtool's help"
  VERBATIM)
add_custom_target(xbmtool_manpage ALL DEPENDS ${XBMTOOL_MANPAGE})
install(FILES ${XBMTOOL_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
