# Run by CTest: compiles PROBE (a file that includes HEADER) with the include flags of one layer
# (FLAGS_FILE) and checks the outcome. EXPECT=unreachable: the compiler must stop because the
# header is not found, so the layer cannot include it. EXPECT=reachable: it must compile, which
# shows that the flags and the probe are sound.
execute_process(COMMAND ${COMPILER} -std=c++2b -fsyntax-only @${FLAGS_FILE} ${PROBE}
                RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_VARIABLE output)
if(EXPECT STREQUAL "unreachable")
  string(FIND "${errors}" "${HEADER}: No such file or directory" found)
  if(result EQUAL 0 OR found EQUAL -1)
    message(FATAL_ERROR "${LAYER} can include ${HEADER}, which sits above it:\n${errors}")
  endif()
  message(STATUS "${LAYER} cannot include ${HEADER}:\n${errors}")
else()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${LAYER} cannot include its own or a lower header ${HEADER}:\n${errors}")
  endif()
endif()
