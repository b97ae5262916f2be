# Writes OUTPUT: a C++ function NAMESPACE::NAME() returning INPUT's bytes as std::string.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" len)
set(body "")
if(len GREATER 0)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}.\n#include <string>\nnamespace ${NAMESPACE} {\nstatic const char k_${NAME}[] = {${body} 0};\nstd::string ${NAME}() { return std::string(k_${NAME}, sizeof k_${NAME} - 1); }\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
