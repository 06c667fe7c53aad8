# Fails when PROGRAM names a shared library matching FORBIDDEN (a regular
# expression) among the libraries it needs: the dynamic loader maps and
# relocates each of them at start, whether the program calls it or not.
#   cmake -DPROGRAM=path -DREADELF=readelf -DFORBIDDEN=regex -P needed-libraries.cmake
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
foreach(line ${needed})
  if(line MATCHES "${FORBIDDEN}")
    message(FATAL_ERROR "${PROGRAM} needs what it should not: ${line}")
  endif()
  message(STATUS "${line}")
endforeach()
