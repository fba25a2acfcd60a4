# Inspects, loads and saves arrow.xbm through chost, checks the picture and
# the exact saved text, then loads the saved file again.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run_chost input output)
  # Run in WORK with a bare output name: the saved identifiers derive from it.
  # EMULATOR: what runs a cross-built host (wine), empty otherwise.
  execute_process(COMMAND ${EMULATOR} ${CHOST} ${MODULE} ${input} ${output}
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE picture ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "chost ${input} ${output} failed (${status}):\n${errors}")
  endif()
  file(READ ${FIXTURES}/arrow.txt expected)
  if(NOT picture STREQUAL expected)
    message(FATAL_ERROR "chost ${input}: have\n${picture}want\n${expected}")
  endif()
endfunction()

run_chost(${FIXTURES}/arrow.xbm arrow_copy.xbm)
file(READ ${WORK}/arrow_copy.xbm have)
file(READ ${FIXTURES}/arrow_copy.expected want)
if(NOT have STREQUAL want)
  message(FATAL_ERROR "saved text: have\n${have}\nwant\n${want}")
endif()
run_chost(${WORK}/arrow_copy.xbm arrow_again.xbm)
