# Writes OUT, an ES module with kevo.h's constants: MAGIC, Status (KEVO_OK and every
# KEVO_ERROR_*, without the prefix) and the other KEVO_* numbers (MAX_WIDTH, MAX_HEIGHT).
file(READ ${HEADER} text)
string(REGEX MATCH "#define KEVO_MAGIC \"([A-Z]+)\"" magic "${text}")
if(NOT magic)
  message(FATAL_ERROR "${HEADER} defines no KEVO_MAGIC")
endif()
set(magic ${CMAKE_MATCH_1})
string(REGEX MATCHALL "KEVO_[A-Z0-9_]+ = -?[0-9]+" entries "${text}")
set(statuses "")
set(numbers "")
set(names "")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "KEVO_([A-Z0-9_]+) = (-?[0-9]+)" _ "${entry}")
  set(name ${CMAKE_MATCH_1})
  set(value ${CMAKE_MATCH_2})
  if(name STREQUAL "OK" OR name MATCHES "^ERROR_")
    string(APPEND statuses "  ${name}: ${value},\n")
  else()
    string(APPEND numbers "export const ${name} = ${value};\n")
  endif()
endforeach()
file(WRITE ${OUT} "// Made from kevo.h at build time: the C API's constants.\n"
  "export const MAGIC = '${magic}';\n${numbers}"
  "/** Every status of the C API: OK (1) or a negative ERROR_*. */\n"
  "export const Status = Object.freeze({\n${statuses}});\n")
