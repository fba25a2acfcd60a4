# xbm_python_facts(): sets xbm_python_version ("3.11", empty without an
# interpreter) and xbm_python_pointer (its pointer size, 0 without one) for
# the interpreter in XBM_PYTHON.
function(xbm_python_facts)
  set(version "")
  set(pointer 0)
  if(XBM_PYTHON)
    execute_process(COMMAND ${XBM_PYTHON} -c
        "import struct,sys; print('%d.%d;%d' % (sys.version_info[0], sys.version_info[1], struct.calcsize('P')))"
      OUTPUT_VARIABLE facts OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed)
      list(GET facts 0 version)
      list(GET facts 1 pointer)
    endif()
  endif()
  set(xbm_python_version "${version}" PARENT_SCOPE)
  set(xbm_python_pointer "${pointer}" PARENT_SCOPE)
endfunction()
