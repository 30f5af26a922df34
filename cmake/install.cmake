# Installing on a Linux desktop: `cmake --install` and the .deb that CPack builds.
#
#   lib/fenwix/fenwix                  the program, with a marker that it is an installed copy (its
#   lib/fenwix/installed-copy          data then lives in the user's configuration folder)
#   lib/fenwix/fenwix-browser-host     the native-messaging host that starts it for the browser
#                                      extension (the program registers it with the browsers)
#   bin/fenwix -> ../lib/fenwix/fenwix
#   bin/fenwix-get
#   bin/fenwixd                        the daemon, with its systemd user unit in
#   lib/systemd/user/fenwixd.service   (systemctl --user enable --now fenwixd)
#   share/applications/app.fenwix.downloader.desktop
#   share/metainfo/app.fenwix.downloader.metainfo.xml
#   share/icons/hicolor/<n>x<n>/apps/app.fenwix.downloader.png (16 to 512) and scalable/…svg
#
# -DFENWIX_HANDLE_WEB_LINKS=ON makes the desktop entry offer Fenwix for http and https links;
# off by default, because that takes links away from the web browser.
include(GNUInstallDirs)
option(FENWIX_HANDLE_WEB_LINKS "Register the desktop entry for http and https links" OFF)

set(FENWIX_APP_ID app.fenwix.downloader)
set(FENWIX_DATA_SRC ${CMAKE_SOURCE_DIR}/data)
set(FENWIX_ICON_SIZES 16 24 32 48 64 128 256 512)

if(FENWIX_HANDLE_WEB_LINKS)
  set(FENWIX_DESKTOP_MIME "MimeType=x-scheme-handler/http;x-scheme-handler/https;")
else()
  set(FENWIX_DESKTOP_MIME "")
endif()
configure_file(${FENWIX_DATA_SRC}/${FENWIX_APP_ID}.desktop.in ${CMAKE_BINARY_DIR}/${FENWIX_APP_ID}.desktop @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/installed-copy "")

set(FENWIX_PROGRAM_DIR lib/fenwix)  # not the multiarch folder: a program, not a library
install(TARGETS fenwix fenwix-browser-host RUNTIME DESTINATION ${FENWIX_PROGRAM_DIR})
install(FILES ${CMAKE_BINARY_DIR}/installed-copy DESTINATION ${FENWIX_PROGRAM_DIR})
file(RELATIVE_PATH FENWIX_LINK_TARGET /${CMAKE_INSTALL_BINDIR} /${FENWIX_PROGRAM_DIR}/fenwix)
install(CODE "
  set(dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${dest}\")
  file(CREATE_LINK \"${FENWIX_LINK_TARGET}\" \"\${dest}/fenwix\" SYMBOLIC)
  message(STATUS \"Installing: \${dest}/fenwix -> ${FENWIX_LINK_TARGET}\")")
install(TARGETS fenwix-get RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS fenwixd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The unit names the daemon by the prefix given at install time (the .deb's /usr, or --prefix).
install(CODE "
  set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\")
  configure_file(\"${FENWIX_DATA_SRC}/fenwixd.service.in\" \"\${dest}/fenwixd.service\" @ONLY)
  message(STATUS \"Installing: \${dest}/fenwixd.service\")")

install(FILES ${CMAKE_BINARY_DIR}/${FENWIX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${FENWIX_DATA_SRC}/${FENWIX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size ${FENWIX_ICON_SIZES})
  install(FILES ${FENWIX_DATA_SRC}/icons/hicolor/${size}x${size}/apps/${FENWIX_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${FENWIX_DATA_SRC}/icons/${FENWIX_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The .deb: its dependencies are the Debian packages of the shared libraries the programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fenwix)
set(CPACK_PACKAGE_VERSION 2.0.40)
set(CPACK_PACKAGE_VENDOR "The Fenwix developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Download manager with segmented downloads, HLS streams, a queue and a scheduler")
set(CPACK_PACKAGE_INSTALL_DIRECTORY fenwix)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Fenwix developers <fenwix@users.noreply.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Services the desktop program talks to at run time (not linked, so not found by shlibdeps).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-user-session, xdg-desktop-portal-gtk")
include(CPack)
