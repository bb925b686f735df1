# Installing on Linux as a desktop application: the program with its thumbnail
# maker beside it, a desktop entry, the icons in the hicolor theme and an
# AppStream description, each named by the identifier; and the packages that
# CPack makes of them (scripts/package). Every value comes from config/app.json.
if(NOT TARGET sweepkin)
  return()
endif()

# The package says what the app is on Linux; the top-level description is the
# other systems' one.
string(JSON SWEEPKIN_DESCRIPTION GET "${_sweepkin_config}" bundle linux description)
string(JSON SWEEPKIN_PACKAGE_NAME GET "${_sweepkin_config}" packageName)
string(JSON SWEEPKIN_MAINTAINER GET "${_sweepkin_config}" bundle linux deb maintainer)
string(JSON SWEEPKIN_RPM_RELEASE GET "${_sweepkin_config}" bundle linux rpm release)

# "Sweepkin — disk space cleaner and file tidier for Linux desktops": the menus
# show what follows the name, without the systems named after it.
string(REGEX REPLACE "^.* — " "" SWEEPKIN_SUMMARY "${SWEEPKIN_DESCRIPTION}")
string(REGEX REPLACE " for [^ ].*$" "" SWEEPKIN_SUMMARY "${SWEEPKIN_SUMMARY}")
if(SWEEPKIN_SUMMARY STREQUAL "" OR SWEEPKIN_SUMMARY STREQUAL SWEEPKIN_DESCRIPTION)
  message(FATAL_ERROR "config/app.json: bundle.linux.description must read \"<name> — <summary> for <systems>\"")
endif()

# The program lives in a folder of its own with the maker beside it, where it
# looks for it; the command on the path is a link to it.
set(SWEEPKIN_APP_DIR lib/${SWEEPKIN_PACKAGE_NAME})
install(TARGETS sweepkin sweepkin-thumb RUNTIME DESTINATION ${SWEEPKIN_APP_DIR})
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin}\")
  message(STATUS \"Installing: \${bin}/sweepkin\")
  file(CREATE_LINK ../${SWEEPKIN_APP_DIR}/sweepkin \"\${bin}/sweepkin\" SYMBOLIC)
")

set(linux_out ${CMAKE_BINARY_DIR}/linux)
set(SWEEPKIN_DESKTOP_ENTRY ${SWEEPKIN_IDENTIFIER}.desktop)
configure_file(${CMAKE_SOURCE_DIR}/cmake/linux/app.desktop.in ${linux_out}/${SWEEPKIN_DESKTOP_ENTRY} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/linux/app.metainfo.xml.in
               ${linux_out}/${SWEEPKIN_IDENTIFIER}.metainfo.xml @ONLY)
install(FILES ${linux_out}/${SWEEPKIN_DESKTOP_ENTRY} DESTINATION share/applications)
install(FILES ${linux_out}/${SWEEPKIN_IDENTIFIER}.metainfo.xml DESTINATION share/metainfo)
foreach(icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/config/icons/${file} DESTINATION share/icons/hicolor/${size}/apps
          RENAME ${SWEEPKIN_IDENTIFIER}.png)
endforeach()

set(CPACK_PACKAGE_NAME ${SWEEPKIN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${SWEEPKIN_VERSION})
set(CPACK_PACKAGE_VENDOR ${SWEEPKIN_PRODUCT_NAME})
set(CPACK_PACKAGE_CONTACT ${SWEEPKIN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${SWEEPKIN_DESCRIPTION})
# The package's long description, in lines as short as its format asks.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "${SWEEPKIN_PRODUCT_NAME} helps one person free disk space and tidy loose files without"
  "losing anything: it finds caches, build outputs, duplicate copies and junk,"
  "proposes how loose files could be sorted into folders, checks every planned"
  "move and keeps everything it removes in a holding folder until the person"
  "says to keep it, put it back, or undo it later.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# An RPM where the system can make one.
find_program(SWEEPKIN_RPMBUILD rpmbuild)
if(SWEEPKIN_RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
endif()
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE ${SWEEPKIN_RPM_RELEASE})
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
# Shared folders belong to the system's own packages.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/applications /usr/share/metainfo /usr/share/icons
    /usr/share/icons/hicolor /usr/share/icons/hicolor/32x32 /usr/share/icons/hicolor/32x32/apps
    /usr/share/icons/hicolor/128x128 /usr/share/icons/hicolor/128x128/apps /usr/share/icons/hicolor/256x256
    /usr/share/icons/hicolor/256x256/apps)
include(CPack)
