# Run by the demo target: makes demo data in DEMO_DIR unless a data file is
# already there, then runs the program there with its defaults.
file(MAKE_DIRECTORY "${DEMO_DIR}")
if(NOT EXISTS "${DEMO_DIR}/kvbgm_tr.dat")
  execute_process(COMMAND "${MAKE_DEMO_DATA}" WORKING_DIRECTORY "${DEMO_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "make-demo-data failed (${status})")
  endif()
endif()
message(STATUS "Running bgm-extract in ${DEMO_DIR}")
execute_process(COMMAND "${BGM_EXTRACT}" WORKING_DIRECTORY "${DEMO_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "bgm-extract failed (${status})")
endif()
