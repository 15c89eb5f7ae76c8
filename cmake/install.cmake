# What `cmake --install` puts on a desktop system and how `cpack -G DEB`
# packs it: the program, its menu entry, its icons and its AppStream
# description. Nothing else (tests, benchmarks, the static library) is
# installed.

include(GNUInstallDirs)

set(BRAMBLETON_APPSTREAM_ID "invalid.brambleton.downloader" CACHE STRING
  "AppStream component id (reverse domain name of the publisher)")
# Who publishes the program, under which licence: the metainfo and the
# package's copyright file say it.
set(BRAMBLETON_LICENSE "LicenseRef-proprietary" CACHE STRING
  "SPDX licence expression of the program (metainfo project_license, copyright file)")
set(BRAMBLETON_LICENSE_FILE "${CMAKE_CURRENT_SOURCE_DIR}/data/license.txt" CACHE FILEPATH
  "Text of that licence, for the package's copyright file")
set(BRAMBLETON_COPYRIGHT "2026 Brambleton developers" CACHE STRING "Copyright years and holder")
set(BRAMBLETON_DEVELOPER_NAME "Brambleton developers" CACHE STRING "Developer named in the metainfo")
set(BRAMBLETON_HOMEPAGE "https://brambleton.invalid/" CACHE STRING "Home page named in the metainfo and the package")
# Date of the release that project() names.
set(BRAMBLETON_RELEASE_DATE "2026-12-15")
set(CPACK_PACKAGE_CONTACT "Brambleton maintainers <maintainers@brambleton.invalid>")

set(_data ${CMAKE_CURRENT_SOURCE_DIR}/data)
set(_generated ${CMAKE_BINARY_DIR}/generated)
configure_file(${_data}/brambleton.metainfo.xml.in
  ${_generated}/${BRAMBLETON_APPSTREAM_ID}.metainfo.xml @ONLY)

# The Debian documentation: a machine-readable copyright file with the
# licence text (each line indented, empty ones as " ."), and the changelog,
# compressed without a name or time stamp so rebuilds give the same bytes.
file(READ ${BRAMBLETON_LICENSE_FILE} _license_text)
string(STRIP "${_license_text}" _license_text)
string(REGEX REPLACE "\n\n" "\n.\n" _license_text "${_license_text}")
string(REGEX REPLACE "\n" "\n " _license_text " ${_license_text}")
configure_file(${_data}/copyright.in ${_generated}/copyright @ONLY)
execute_process(COMMAND date -u -R -d "${BRAMBLETON_RELEASE_DATE} 12:00:00"
  OUTPUT_VARIABLE _release_date_rfc2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${_data}/changelog.in ${_generated}/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${_generated}/changelog
  OUTPUT_FILE ${_generated}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)

# The manual page, made from --help and --version of the built program (in
# a UTF-8 locale, so GLib keeps the usage line's characters), with the FILES
# and ENVIRONMENT sections of data/brambleton.h2m.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  add_custom_command(OUTPUT ${_generated}/brambleton.1.gz
    COMMAND ${HELP2MAN} --locale=C.UTF-8 --no-info --section=1 --name "download and install the game client"
      --include ${_data}/brambleton.h2m --output ${_generated}/brambleton.1 $<TARGET_FILE:brambleton>
    COMMAND gzip -9nf ${_generated}/brambleton.1
    DEPENDS brambleton ${_data}/brambleton.h2m
    COMMENT "Making the manual page" VERBATIM)
  add_custom_target(manual_page ALL DEPENDS ${_generated}/brambleton.1.gz)
  install(FILES ${_generated}/brambleton.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found (scripts/deps installs it): the package gets no manual page")
endif()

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
install(FILES ${_generated}/copyright ${_generated}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brambleton)

# The Debian package: brambleton_<version>_amd64.deb, its dependencies read
# from the shared libraries the program links (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brambleton)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Download and install the game client")
# Lines of at most 80 characters: the control file keeps them as written.
set(CPACK_PACKAGE_DESCRIPTION "Downloads the game client package in a small window, continues interrupted
files, pauses and resumes, and starts the installer once every file is
complete and extracted.

While a download runs it sends encrypted progress reports to the publisher's
collector (file addresses and sizes, speed, operating system, language and a
machine id); see the manual page.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${BRAMBLETON_HOMEPAGE})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A downloader in /usr/bin: "net" (the "games" section wants /usr/games).
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Started through xdg-open: the download folder and documents; the Korean
# texts need a CJK font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-noto-cjk")
# A package for players with the demo's settings would ask a loopback
# address for its documents, take documents signed with the demo key and
# encrypt its reports for the demo collector, whose private keys are in
# demo/. cpack refuses it and names the settings to give, unless the switch
# is on (the demo's own package; `cpack -D CPACK_BRAMBLETON_ALLOW_DEMO_PACKAGE=ON`
# for one package).
option(BRAMBLETON_ALLOW_DEMO_PACKAGE "Let cpack pack a build that has the demo's settings" OFF)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/demo/signing_public_key.txt _demo_signing_key)
string(STRIP "${_demo_signing_key}" _demo_signing_key)
set(_demo_settings "")
if(BRAMBLETON_CONFIG_SERVER MATCHES "^(127\\.[0-9.]+|localhost|\\[::1\\])(:[0-9]+)?$")
  list(APPEND _demo_settings "BRAMBLETON_CONFIG_SERVER=<host[:port]> (now ${BRAMBLETON_CONFIG_SERVER}, a loopback address)")
endif()
if(BRAMBLETON_COLLECTOR_PUBLIC_KEY STREQUAL _demo_pubkey)
  list(APPEND _demo_settings "BRAMBLETON_COLLECTOR_PUBLIC_KEY=<Base64 key blob of your collector> (now the demo collector's)")
endif()
if(BRAMBLETON_CONFIG_SIGNING_KEY STREQUAL _demo_signing_key)
  list(APPEND _demo_settings "BRAMBLETON_CONFIG_SIGNING_KEY=<your key from brambleton-sign keygen> (now the demo's)")
endif()
string(REPLACE ";" "\n  -D" CPACK_BRAMBLETON_DEMO_SETTINGS "${_demo_settings}")
set(CPACK_BRAMBLETON_ALLOW_DEMO_PACKAGE ${BRAMBLETON_ALLOW_DEMO_PACKAGE})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package_check.cmake)
include(CPack)
