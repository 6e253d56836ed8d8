# What `cmake --install` puts where, and the release packages (CPack):
#
#   cmake --build build --target package          bgm-extract_VERSION_amd64.deb (Debian)
#   cmake --build build-win --target package      bgm-extract-VERSION-win64.zip (the Windows build)
#   cmake --build build --target source-archive   bgm-extract-VERSION.tar.gz (git archive of HEAD)
#
# The documents the packages carry are made as each package is, by
# tools/package-docs, from the files they come from: the libraries'
# Debian copyright files, LICENSE and CHANGES.md. The manual page (and the
# zip's MANUAL.txt) is made in the build, from doc/manual.md
# (cmake/manual.cmake).

# The manual page, where go-md2man is found (Debian: go-md2man); the
# Windows zip's plain-text manual from it, through groff.
find_program(BGM_GO_MD2MAN go-md2man)
find_program(BGM_GROFF groff)
set(BGM_MAN_PAGE "")
if(BGM_GO_MD2MAN)
  set(BGM_MAN_PAGE ${CMAKE_BINARY_DIR}/doc/bgm-extract.1)
  add_custom_command(OUTPUT ${BGM_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DMODE=man -DIN=${CMAKE_SOURCE_DIR}/doc/manual.md -DOUT=${BGM_MAN_PAGE}
            -DGO_MD2MAN=${BGM_GO_MD2MAN} -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/manual.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/manual.md ${CMAKE_SOURCE_DIR}/cmake/manual.cmake
    COMMENT "doc/bgm-extract.1: the manual page, from doc/manual.md"
    VERBATIM)
  add_custom_target(manual-page ALL DEPENDS ${BGM_MAN_PAGE})
else()
  message(STATUS "go-md2man not found: the manual page is left out (Debian: apt-get install go-md2man); "
                 "the program builds without it, and doc/manual.md is the manual")
endif()

set(BGM_PACKAGE_MAINTAINER "the bgm-extract authors <maintainers@users.noreply.c-seed-a95c5e2a.example>"
    CACHE STRING "The Maintainer of the .deb and its changelog's signer")

if(WIN32)
  # The zip: one folder with the program and its four text files, CRLF
  # for Notepad; THIRD-PARTY-NOTICES.txt is made as the zip is
  # (cmake/package-staging.cmake) from the copyright files of the
  # libraries built here from their Debian source trees and of the
  # compiler's runtime.
  install(TARGETS bgm-extract RUNTIME DESTINATION .)
  # Stripped as it is linked: strip would give it a time stamp again.
  target_link_options(bgm-extract PRIVATE -s)
  configure_file(doc/windows-readme.txt.in package-docs/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE package-docs/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/package-docs/README.txt ${CMAKE_BINARY_DIR}/package-docs/LICENSE.txt
          DESTINATION .)
  # MANUAL.txt: the manual page as text, CRLF.
  if(BGM_MAN_PAGE AND BGM_GROFF)
    set(BGM_MANUAL_TEXT ${CMAKE_BINARY_DIR}/package-docs/MANUAL.txt)
    add_custom_command(OUTPUT ${BGM_MANUAL_TEXT}
      COMMAND ${CMAKE_COMMAND} -DMODE=text -DIN=${BGM_MAN_PAGE} -DOUT=${BGM_MANUAL_TEXT} -DGROFF=${BGM_GROFF}
              -P ${CMAKE_SOURCE_DIR}/cmake/manual.cmake
      DEPENDS ${BGM_MAN_PAGE} ${CMAKE_SOURCE_DIR}/cmake/manual.cmake
      COMMENT "package-docs/MANUAL.txt: the manual as text, for the zip"
      VERBATIM)
    add_custom_target(manual-text ALL DEPENDS ${BGM_MANUAL_TEXT})
    # After the page's own target, so that the page's rule never runs in
    # both targets at once in a parallel build.
    add_dependencies(manual-text manual-page)
    install(FILES ${BGM_MANUAL_TEXT} DESTINATION .)
  else()
    message(STATUS "go-md2man or groff not found: the zip's MANUAL.txt is left out "
                   "(Debian: apt-get install go-md2man groff-base)")
  endif()
  set(CPACK_BGM_NOTICE_SOURCES)
  foreach(lib "libFLAC=BGM_FLAC_SOURCE" "libogg=BGM_OGG_SOURCE" "libvorbis, libvorbisenc=BGM_VORBIS_SOURCE"
              "libebur128=BGM_EBUR128_SOURCE")
    string(REGEX REPLACE "=.*" "" name "${lib}")
    string(REGEX REPLACE ".*=" "" var "${lib}")
    if(${var})
      list(APPEND CPACK_BGM_NOTICE_SOURCES "${name}=${${var}}")
    endif()
  endforeach()
  set(CPACK_BGM_CXX ${CMAKE_CXX_COMPILER})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  # The program, its manual page (where go-md2man made it) and its license
  # where the system keeps them.
  install(TARGETS bgm-extract RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(BGM_MAN_PAGE)
    install(FILES ${BGM_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/bgm-extract)

  # The .deb: cmake/package-staging.cmake puts its copyright file (with
  # libFLAC's, when it is built in) and changelog in place of LICENSE and
  # compresses the manual page.
  set(CPACK_BGM_FLAC_SOURCE "${BGM_FLAC_SOURCE}")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BGM_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the libraries the program links (dpkg-shlibdeps, which
  # CPack runs on the files `file` calls executables).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  find_program(BGM_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(BGM_FILE file)
  if(NOT BGM_DPKG_SHLIBDEPS OR NOT BGM_FILE)
    message(STATUS "dpkg-shlibdeps or file not found: --target package cannot make the .deb "
                   "(Debian: apt-get install dpkg-dev file); the program builds without them")
  endif()
  set(CPACK_STRIP_FILES ON)
endif()

set(CPACK_PACKAGE_NAME bgm-extract)
set(CPACK_PACKAGE_VENDOR "the bgm-extract authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "looping background music of kvbgm_tr.dat as WAV, FLAC or Ogg Vorbis files")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "bgm-extract cuts the eight pieces of looping background music out of the"
  "music data file kvbgm_tr.dat and writes each as a stand-alone WAV, FLAC or"
  "Ogg Vorbis file: the piece once, its loop again for each further pass, an"
  "optional fade-out in four shapes, loop points, intro and loop as two files,"
  "tags, a cover picture and ReplayGain. The data file is not part of the"
  "package.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package-staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package-zip.cmake)
# For cmake/package-staging.cmake, which CPack runs.
set(CPACK_BGM_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_BGM_MAINTAINER "${BGM_PACKAGE_MAINTAINER}")
include(CPack)

# The source archive: the committed tree of HEAD, as git archive makes it
# (the same bytes for the same commit).
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  add_custom_target(source-archive
    COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} archive --format=tar.gz
            --prefix=bgm-extract-${PROJECT_VERSION}/
            -o ${CMAKE_BINARY_DIR}/bgm-extract-${PROJECT_VERSION}.tar.gz HEAD
    COMMENT "bgm-extract-${PROJECT_VERSION}.tar.gz: the files of the commit HEAD"
    VERBATIM)
endif()
