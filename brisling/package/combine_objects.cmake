# Combines the library's objects into one relocatable object in which only the
# brisling namespace stays global, for libbrisling.a: the engine, the platform
# modules, the C hooks and the standard library's instantiations become local
# to it, so that a program linking the archive beside its own copy of any of
# them (a system Duktape, a platform::Error of its own) gets its own.
#
#   cmake -DLINKER=ld -DOBJCOPY=objcopy -DNM=nm -DOBJECTS=<response file>
#         -DOUTPUT=<object> -P combine_objects.cmake
#
# Steps (GNU binutils):
#   1. ld -r joins the objects; the response file names them, one a line.
#   2. The section groups (COMDAT) are dissolved. A group's signature outlives
#      the localizing of its symbols: the program's linker would keep the
#      program's group of the same name, drop this one and leave the local
#      references into it dangling. Without groups the combined object keeps
#      its own copy of each inline function and template instantiation.
#   3. The GNU-unique objects (static locals of the standard library's inline
#      functions) are made weak, since objcopy localizes only global and weak
#      symbols.
#   4. Every defined symbol whose name does not start with `brisling::`
#      (demangled, as the shared library's export list reads it) is made local.
# The build fails if any other symbol is left global.
cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS LINKER OBJCOPY NM OBJECTS OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "combine_objects.cmake: ${variable} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "combine_objects.cmake: `${shown}` failed (${status}):\n${errors}")
  endif()
endfunction()

# The defined global symbols of `object`, in symbol-table order: `names` as
# written, `demangled` the same symbols demangled, `types` their nm letters.
function(global_symbols object)
  foreach(form IN ITEMS plain demangled)
    set(flags --defined-only --extern-only --no-sort --format=posix)
    if(form STREQUAL "demangled")
      list(APPEND flags --demangle)
    endif()
    execute_process(COMMAND ${NM} ${flags} ${object}
      OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "combine_objects.cmake: ${NM} ${object} failed (${status}):\n${errors}")
    endif()
    # Semicolons and square brackets would split or join the CMake list
    # (`operator[]`, `[abi:cxx11]`); no symbol's kind depends on them.
    string(REPLACE ";" "," listing "${listing}")
    string(REPLACE "[" "(" listing "${listing}")
    string(REPLACE "]" ")" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(${form} "")
    set(letters "")
    foreach(line IN LISTS lines)
      # "<name> <type> <value> [<size>]"; a demangled name may hold spaces.
      if(line MATCHES "^(.+) ([A-Za-z]) [0-9a-fA-F]+( [0-9a-fA-F]+)?$")
        list(APPEND ${form} "${CMAKE_MATCH_1}")
        list(APPEND letters "${CMAKE_MATCH_2}")
      endif()
    endforeach()
  endforeach()
  list(LENGTH plain count)
  list(LENGTH demangled demangled_count)
  if(NOT count EQUAL demangled_count)
    message(FATAL_ERROR "combine_objects.cmake: ${NM} listed ${object} two ways")
  endif()
  set(names "${plain}" PARENT_SCOPE)
  set(demangled "${demangled}" PARENT_SCOPE)
  set(types "${letters}" PARENT_SCOPE)
endfunction()

set(joined ${OUTPUT}.joined.o)
set(ungrouped ${OUTPUT}.ungrouped.o)
run(${LINKER} -r -o ${joined} @${OBJECTS})

global_symbols(${joined})
set(kept "")
set(unique "")
list(LENGTH names count)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    list(GET names ${index} name)
    list(GET demangled ${index} readable)
    list(GET types ${index} type)
    string(FIND "${readable}" "brisling::" at)
    if(at EQUAL 0)
      string(APPEND kept "${name}\n")
    elseif(type STREQUAL "u")
      string(APPEND unique "${name}\n")
    endif()
  endforeach()
endif()
# An empty list would make objcopy keep every symbol global.
if(kept STREQUAL "")
  message(FATAL_ERROR "combine_objects.cmake: no brisling:: symbol in ${joined}")
endif()
file(WRITE ${OUTPUT}.kept "${kept}")
set(weakening "")
# (objcopy refuses an empty list.)
if(NOT unique STREQUAL "")
  file(WRITE ${OUTPUT}.unique "${unique}")
  set(weakening --weaken-symbols=${OUTPUT}.unique)
else()
  file(REMOVE ${OUTPUT}.unique)
endif()

run(${OBJCOPY} --remove-section=.group ${weakening} ${joined} ${ungrouped})
run(${OBJCOPY} --keep-global-symbols=${OUTPUT}.kept ${ungrouped} ${OUTPUT})
file(REMOVE ${joined} ${ungrouped})

global_symbols(${OUTPUT})
set(left "")
foreach(readable IN LISTS demangled)
  string(FIND "${readable}" "brisling::" at)
  if(NOT at EQUAL 0)
    string(APPEND left "  ${readable}\n")
  endif()
endforeach()
if(NOT left STREQUAL "")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "combine_objects.cmake: still global outside brisling::\n${left}")
endif()
