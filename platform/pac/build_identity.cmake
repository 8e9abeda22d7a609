# Writes OUTPUT, a header naming this build: a SHA-256 over the files that
# make the engines and their bindings (INPUTS, separated by "|") and over
# DESCRIPTION (the compiler, its flags, the target). A compiled script kept
# by one build is never given to the engine of another. The header is
# rewritten only when the identity changes.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(material "${DESCRIPTION}")
foreach(input IN LISTS inputs)
  if(EXISTS "${input}")
    file(SHA256 "${input}" digest)
  else()
    set(digest missing)
  endif()
  string(APPEND material "\n${input} ${digest}")
endforeach()
string(SHA256 identity "${material}")
set(text "// Generated at build time: the identity of this build's engines.\n")
string(APPEND text "#pragma once\n#define TARNWICK_BUILD_IDENTITY \"${identity}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
