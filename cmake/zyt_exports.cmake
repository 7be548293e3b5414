# Writes the linker version script of a filter module: every name that the
# public headers declare with ZYT_API is global, everything else local, so a
# module exports its interface and nothing a compiler happened to emit
# (template instantiations, unique objects) that could bind other modules
# to it or keep it mapped after dlclose.
#
#   cmake -DZYT_HEADERS=<dir> -DZYT_OUTPUT=<file> -P zyt_exports.cmake
if(NOT ZYT_HEADERS OR NOT ZYT_OUTPUT)
  message(FATAL_ERROR "zyt_exports.cmake needs ZYT_HEADERS and ZYT_OUTPUT")
endif()

string(ASCII 1 end)
string(ASCII 2 open)
string(ASCII 3 close)
file(GLOB headers "${ZYT_HEADERS}/*.h")
list(SORT headers)
set(names "")
foreach(header IN LISTS headers)
  file(READ "${header}" text)
  # CMake lists split at semicolons and brackets; declarations are taken
  # apart on stand-in characters instead.
  string(REPLACE ";" "${end}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "//[^\n]*" " " text "${text}")
  string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" text "${text}")
  string(REGEX MATCHALL "(^|[^A-Za-z0-9_])ZYT_API[ \t\r\n][^${end}]*" declarations "${text}")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE "[ \t\r\n]+" " " declaration "${declaration}")
    # A function: the name before the parameter list. An object: the last
    # name, after dropping array bounds.
    if(declaration MATCHES "^([^(]*)\\(")
      set(head "${CMAKE_MATCH_1}")
    else()
      string(REGEX REPLACE "${open}[^${close}]*${close}" "" head "${declaration}")
    endif()
    if(NOT head MATCHES "([A-Za-z_][A-Za-z0-9_]*) *$")
      message(FATAL_ERROR "${header}: cannot name the declaration '${declaration}'")
    endif()
    list(APPEND names "${CMAKE_MATCH_1}")
  endforeach()
endforeach()
list(APPEND names fltLoadPointers)
list(REMOVE_DUPLICATES names)
list(SORT names)

set(script "{\n  global:\n")
foreach(name IN LISTS names)
  string(APPEND script "    ${name};\n")
endforeach()
string(APPEND script "  local: *;\n};\n")
# Unchanged content keeps the file's time, so modules do not relink.
if(EXISTS "${ZYT_OUTPUT}")
  file(READ "${ZYT_OUTPUT}" previous)
  if(previous STREQUAL script)
    return()
  endif()
endif()
file(WRITE "${ZYT_OUTPUT}" "${script}")
