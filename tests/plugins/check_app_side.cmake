# Builds each probe target (a file that includes every native plug-in header,
# compiled as the app side is) and expects the guard of
# plugins/platform_side.h to refuse each header once.
#   cmake -DBUILD_DIR=<build> -DTARGETS=<t1;t2> -DEXPECTED=<headers> -P check_app_side.cmake
foreach(target IN LISTS TARGETS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(result EQUAL 0)
    message(FATAL_ERROR "${target}: native plug-in headers compiled on the app side")
  endif()
  # One diagnostic per refused header: "error: #error "…"" from gcc,
  # "error: "…"" from clang (the quoted source line does not match).
  string(REGEX MATCHALL "error: (#error )?\"native plug-in header included on the app side" refusals "${output}")
  list(LENGTH refusals count)
  if(NOT count EQUAL EXPECTED)
    message(FATAL_ERROR "${target}: ${count} of ${EXPECTED} native headers refused on the app side; each header "
                        "under plugins/*/platform/ must start with #include <plugins/platform_side.h>\n${output}")
  endif()
  message(STATUS "${target}: all ${EXPECTED} native headers refused")
endforeach()
