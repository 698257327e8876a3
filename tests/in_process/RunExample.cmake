# Runs the in-process example for 60 simulated seconds and checks what it
# wrote: a header and 600 rows, and a PNG picture.
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${PROGRAM} ${WORLD} 60 ${OUTPUT}/run.csv ${OUTPUT}/end.png
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR NOT output MATCHES "^600 ticks, ")
  message(FATAL_ERROR "in_process: status ${status}, output '${output}', errors '${errors}'")
endif()
file(STRINGS ${OUTPUT}/run.csv lines)
list(LENGTH lines count)
list(GET lines 0 header)
if(NOT count EQUAL 601 OR NOT header MATCHES "^tick,time,x,y,heading,")
  message(FATAL_ERROR "in_process: the record has ${count} lines, header '${header}'")
endif()
file(READ ${OUTPUT}/end.png signature LIMIT 8 HEX)
if(NOT signature STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "in_process: end.png is no PNG file")
endif()
