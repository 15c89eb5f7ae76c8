# What `cmake --install` puts on a desktop system and how `cpack -G DEB`
# packs it: the program, its menu entry, its icons and its AppStream
# description. Nothing else (tests, benchmarks, the static library) is
# installed.

include(GNUInstallDirs)

set(BRAMBLETON_APPSTREAM_ID "invalid.brambleton.downloader" CACHE STRING
  "AppStream component id (reverse domain name of the publisher)")
# Date of the release that project() names.
set(BRAMBLETON_RELEASE_DATE "2026-12-15")

set(_data ${CMAKE_CURRENT_SOURCE_DIR}/data)
configure_file(${_data}/brambleton.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/generated/${BRAMBLETON_APPSTREAM_ID}.metainfo.xml @ONLY)

install(TARGETS brambleton RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The file name is the desktop id that docks match the progress signal and
# the window class against ("brambleton.desktop").
install(FILES ${_data}/brambleton.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/generated/${BRAMBLETON_APPSTREAM_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128 256)
  install(FILES ${_data}/icons/hicolor/${size}x${size}/apps/brambleton.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${_data}/icons/hicolor/scalable/apps/brambleton.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The Debian package: brambleton_<version>_amd64.deb, its dependencies read
# from the shared libraries the program links (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brambleton)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brambleton maintainers <maintainers@brambleton.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Download and install the game client")
set(CPACK_PACKAGE_DESCRIPTION "Downloads the game client package in a small window, continues \
interrupted files, pauses and resumes, and starts the installer once every file is complete and extracted.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Started through xdg-open: the download folder and documents; the Korean
# texts need a CJK font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-noto-cjk")
include(CPack)
