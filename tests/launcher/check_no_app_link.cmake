# Fails when the program's dynamic section names libApp (readelf -d).
#   cmake -DPROGRAM=<tamsikdesktop> -P check_no_app_link.cmake
execute_process(COMMAND readelf -d ${PROGRAM} RESULT_VARIABLE result OUTPUT_VARIABLE dynamic ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf -d ${PROGRAM} failed: ${error}")
endif()
if(NOT dynamic MATCHES "\\(NEEDED\\)")
  message(FATAL_ERROR "no NEEDED entries in ${PROGRAM}: not the dynamic section expected\n${dynamic}")
endif()
if(dynamic MATCHES "libApp")
  message(FATAL_ERROR "${PROGRAM} links libApp:\n${dynamic}")
endif()
message(STATUS "${PROGRAM} does not link libApp")
