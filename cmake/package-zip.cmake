# Run by CPack (CPACK_POST_BUILD_SCRIPTS, cmake/packaging.cmake) once it
# has written the Windows zip: the zip made again from the staged folder
# with Info-ZIP's zip, in name order, with each entry's time and mode
# only. CPack's own zip keeps each file's change time, which nothing can
# set, so that no two builds would give the same zip.
if(NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()
find_program(ZIP zip)
if(NOT ZIP)
  message(FATAL_ERROR "zip not found: the Windows zip is made with Info-ZIP's zip (Debian: apt-get install zip)")
endif()
get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} NAME)
get_filename_component(parent ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
file(GLOB_RECURSE files RELATIVE ${parent} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT files)
foreach(package ${CPACK_PACKAGE_FILES})
  file(REMOVE ${package})
  # -X: no owner or extra times; -D: no folder entries; the DOS times
  # in UTC, whatever the time zone.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -D -9 -q ${package} ${files}
                  WORKING_DIRECTORY ${parent} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zip failed (${status}) on ${package}")
  endif()
endforeach()
