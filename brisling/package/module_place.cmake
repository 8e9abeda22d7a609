# Run by the install step: writes the SpiderMonkey module's installed path
# into module_place.cpp and compiles it into module_place.o, the object that
# the package links beside libbrisling.a (see CMakeLists.txt).
#
# Set by the install code: place_libdir (the library directory, relative to
# the prefix or absolute), place_module (the module's file name),
# place_template, place_source, place_object, place_compiler.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE place_prefix)
string(REGEX REPLACE "/+$" "" place_prefix "${place_prefix}")
if(IS_ABSOLUTE "${place_libdir}")
  set(BRISLING_MODULE_FILE "${place_libdir}/tarnwick/${place_module}")
else()
  set(BRISLING_MODULE_FILE "${place_prefix}/${place_libdir}/tarnwick/${place_module}")
endif()
# The path as the text of a C++ string literal.
string(REPLACE "\\" "\\\\" BRISLING_MODULE_FILE "${BRISLING_MODULE_FILE}")
string(REPLACE "\"" "\\\"" BRISLING_MODULE_FILE "${BRISLING_MODULE_FILE}")
configure_file("${place_template}" "${place_source}" @ONLY)
execute_process(COMMAND "${place_compiler}" -O2 -fPIC -c "${place_source}" -o "${place_object}"
  RESULT_VARIABLE place_status ERROR_VARIABLE place_errors)
if(NOT place_status EQUAL 0)
  message(FATAL_ERROR "module_place.cmake: compiling ${place_source} failed (${place_status}):\n${place_errors}")
endif()
