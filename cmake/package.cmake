# What make package ships, laid out for CPack: on Linux a Debian package, for
# 32-bit Windows a zip to unpack anywhere. Included instead of the plain
# install rules when GRIZZEN_PACKAGE is on.
#   cmake -S . -B build-package -DGRIZZEN_PACKAGE=ON && cmake --build build-package
#   cd build-package && cpack -G DEB      (or cpack -G ZIP in a mingw build)

set(CPACK_PACKAGE_NAME grizzen)
set(CPACK_PACKAGE_VENDOR "The grizzen authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert monochrome BMP files into four-level grey BMP files")
set(CPACK_STRIP_FILES ON)
set(doc_build ${CMAKE_CURRENT_BINARY_DIR}/package)

if(WIN32)
  # Everything at the top of the zip's one folder, the texts with CR LF line
  # ends and a .txt name, so that a double click opens them in Notepad. The
  # read-me is the one written for Windows users; the man pages describe the
  # Linux programs and stay out.
  add_custom_command(OUTPUT ${doc_build}/README.txt ${doc_build}/LICENSE.txt
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/README-windows.txt -DTARGET=${doc_build}/README.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/LICENSE -DTARGET=${doc_build}/LICENSE.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/README-windows.txt ${PROJECT_SOURCE_DIR}/LICENSE
            ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake)
  add_custom_target(grizzen_package_docs ALL
    DEPENDS ${doc_build}/README.txt ${doc_build}/LICENSE.txt)
  install(TARGETS ${GRIZZEN_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${doc_build}/README.txt ${doc_build}/LICENSE.txt DESTINATION .)

  # The exes are linked stripped already (-s); stripping them again on
  # install would write the time of packaging into their PE headers, and
  # the zip would no longer hold the exes a build makes.
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME grizzen-${PROJECT_VERSION}-win32)
else()
  include(GNUInstallDirs)
  # The man pages compressed as Debian wants them (-9, no name or time stamp),
  # and the copyright and changelog files every Debian package carries.
  find_program(GZIP gzip REQUIRED)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX REPLACE "\n$" "" license "${license}")
  string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
  string(REGEX REPLACE "\n" "\n " license "${license}")
  file(WRITE ${doc_build}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: grizzen

Files: *
Copyright: 2026 The grizzen authors
License: Expat
 ${license}
")
  set(GRIZZEN_MAINTAINER "The grizzen authors <authors@grizzen.invalid>"
      CACHE STRING "Maintainer field of the Debian package: a name and an e-mail address")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-changelog.in ${doc_build}/changelog @ONLY)
  add_custom_command(OUTPUT ${doc_build}/grizzen.1.gz ${doc_build}/grizzen-check.1.gz ${doc_build}/changelog.gz
    COMMAND ${GZIP} -9n -c ${GRIZZEN_MAN_DIR}/grizzen.1 > ${doc_build}/grizzen.1.gz
    COMMAND ${GZIP} -9n -c ${GRIZZEN_MAN_DIR}/grizzen-check.1 > ${doc_build}/grizzen-check.1.gz
    COMMAND ${GZIP} -9n -c ${doc_build}/changelog > ${doc_build}/changelog.gz
    DEPENDS ${GRIZZEN_MAN_DIR}/grizzen.1 ${GRIZZEN_MAN_DIR}/grizzen-check.1 ${doc_build}/changelog)
  add_custom_target(grizzen_package_docs ALL
    DEPENDS ${doc_build}/grizzen.1.gz ${doc_build}/grizzen-check.1.gz ${doc_build}/changelog.gz)
  install(TARGETS ${GRIZZEN_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${doc_build}/grizzen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${doc_build}/grizzen-check.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${doc_build}/copyright ${doc_build}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GRIZZEN_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGE_DESCRIPTION "grizzen turns 1-bit BMP files, such as scanned pages, into 2-bit BMP
files with a palette of four greys, writing each output beside its input
under the name ending in .gzn. Set pixels become white and clear pixels
dark grey, or light grey after -2. Given no file name, it converts every
file ending in .bmp in the current folder and all folders below it.")
endif()

include(CPack)
