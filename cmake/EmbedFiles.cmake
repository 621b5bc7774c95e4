# Turns files into C++ byte arrays at build time.
# Usage: cmake -DOUTPUT=file.cpp -DENTRIES="symbol=path;symbol=path" -P EmbedFiles.cmake
# Each entry becomes `extern const unsigned char symbol[]` (NUL-terminated, so
# text can be used as a C string) and `extern const std::size_t symbol_size`
# (the file's size without the NUL).
set(content "// Generated from the project's resource files; do not edit.\n#include <cstddef>\n\n")
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 symbol)
  list(GET parts 1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND content "extern const unsigned char ${symbol}[] = {\n${bytes}0x00};\n")
  string(APPEND content "extern const std::size_t ${symbol}_size = ${size};\n\n")
endforeach()
# Write only on change, so an unchanged resource does not rebuild the library.
set(tmp "${OUTPUT}.tmp")
file(WRITE "${tmp}" "${content}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${tmp}" "${OUTPUT}")
file(REMOVE "${tmp}")
