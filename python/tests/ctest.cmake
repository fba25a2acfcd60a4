# The package's tests as ctest tests, one a test file (so that they run in
# parallel and each counts), under the interpreter in XBM_PYTHON with the
# built module. Included where testing is enabled (tests/hostlib/).
#
# They load the built module, so they run where the interpreter can: not in
# a sanitizer build (the interpreter is not instrumented) and not for
# another word size (the 32-bit build).
include(${PROJECT_SOURCE_DIR}/python/python.cmake)
xbm_python_facts()
if(TARGET xbmhost AND NOT XBM_SANITIZE AND xbm_python_pointer EQUAL CMAKE_SIZEOF_VOID_P)
  execute_process(COMMAND ${XBM_PYTHON} -c "import pytest"
    RESULT_VARIABLE xbm_no_pytest OUTPUT_QUIET ERROR_QUIET)
  if(xbm_no_pytest)
    message(WARNING "${XBM_PYTHON} has no pytest (Debian: python3-pytest): the Python tests are left out")
  else()
    set(xbm_python_env
      XBMFILTER_MODULE=$<TARGET_FILE:xbmfilter>
      XBM_EXAMPLES=${PROJECT_SOURCE_DIR}/examples
      XBM_BUILD_DIR=${CMAKE_BINARY_DIR}
      PYTHONPATH=${PROJECT_SOURCE_DIR}/python
      PYTHONDONTWRITEBYTECODE=1)
    if(TARGET xbmtool)
      list(APPEND xbm_python_env XBMTOOL=$<TARGET_FILE:xbmtool>)
    endif()
    file(GLOB xbm_python_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
    foreach(test ${xbm_python_tests})
      get_filename_component(name ${test} NAME_WE)
      string(REGEX REPLACE "^test_" "" name ${name})
      add_test(NAME Python.${name}
        COMMAND ${XBM_PYTHON} -m pytest -q -p no:cacheprovider ${test}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      set_tests_properties(Python.${name} PROPERTIES ENVIRONMENT "${xbm_python_env}" TIMEOUT 600)
    endforeach()
  endif()
endif()
