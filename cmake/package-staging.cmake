# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/packaging.cmake) once the
# files are installed into its staging folder, before it packs them.
set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(docs ${CPACK_BGM_SOURCE_DIR}/tools/package-docs)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

if(CPACK_GENERATOR STREQUAL "DEB")
  set(doc ${stage}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/bgm-extract)
  # Debian's place for the license is the copyright file.
  file(REMOVE ${doc}/LICENSE)
  run(${docs} debian-copyright ${doc}/copyright ${CPACK_BGM_SOURCE_DIR}/LICENSE ${CPACK_BGM_FLAC_SOURCE})
  run(${docs} debian-changelog ${doc}/changelog ${CPACK_BGM_SOURCE_DIR}/CHANGES.md ${CPACK_BGM_MAINTAINER})
  run(gzip -9n ${doc}/changelog)
  set(page ${stage}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/man1/bgm-extract.1)
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "no manual page to pack: go-md2man was not found when the build was configured "
                        "(Debian: apt-get install go-md2man, then configure again)")
  endif()
  run(gzip -9n ${page})
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  if(NOT EXISTS ${stage}/MANUAL.txt)
    message(FATAL_ERROR "no MANUAL.txt to pack: go-md2man or groff was not found when the build was configured "
                        "(Debian: apt-get install go-md2man groff-base, then configure again)")
  endif()
  run(${docs} windows-notices ${stage}/THIRD-PARTY-NOTICES.txt ${CPACK_PACKAGE_VERSION} ${CPACK_BGM_CXX}
      ${CPACK_BGM_NOTICE_SOURCES})
endif()

# Every file and folder at the time of the commit packed (or
# SOURCE_DATE_EPOCH's), so that the same commit gives the same archive.
# Outside a git checkout (a source archive) without SOURCE_DATE_EPOCH,
# the files keep their times.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C ${CPACK_BGM_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(epoch "")
  endif()
endif()
if(NOT epoch STREQUAL "")
  file(GLOB_RECURSE staged LIST_DIRECTORIES true ${stage}/*)
  run(touch -h -d @${epoch} ${stage} ${staged})
endif()
