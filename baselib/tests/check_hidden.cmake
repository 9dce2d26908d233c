# cmake -DNM=<nm> -DLIBRARY=<lib.so> -DNAMES=<name,name,...> -P check_hidden.cmake
# Fails when the library exports one of the names.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "," ";" names "${NAMES}")
foreach(name IN LISTS names)
  if(table MATCHES "[0-9a-f]+ [A-Za-z] ${name}\n")
    message(FATAL_ERROR "${LIBRARY} exports ${name}")
  endif()
endforeach()
message(STATUS "${LIBRARY} exports none of ${NAMES}")
