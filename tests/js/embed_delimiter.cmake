# The embedded texts are raw string literals: a script that holds the closing sequence of the
# first delimiter must get another one. Run as: cmake -DEMBED= -DWORK= -P embed_delimiter.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
foreach(part scope_guard.js dolvik_bridge.js offline.html)
  file(WRITE "${WORK}/${part}" "/* ${part} */\n")
endforeach()
file(WRITE "${WORK}/speech_bridge.js" "const a = ')klps\"'; const b = ')klps1\"';\n")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DSRC=${WORK}" "-DOUT=${WORK}/out.cpp" -DDOMAIN=example.test
                        -P "${EMBED}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "embedding failed: ${rc}")
endif()
file(READ "${WORK}/out.cpp" out)
string(FIND "${out}" "R\"klps2(" hit)
if(hit EQUAL -1)
  message(FATAL_ERROR "the delimiter was not moved past the texts:\n${out}")
endif()
