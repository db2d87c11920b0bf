# Writes a C++ source that holds text files as string constants:
#   cmake -DOUTPUT=<file.cpp> -DHEADER=<include> -DFUNCTION=<qualified name>
#         -DFILES=<file;file...> -P embed_text.cmake
# The source defines
#   const std::vector<embedded_text>& FUNCTION()
# returning {file name, text} for each file in order (embedded_text comes
# from HEADER). Each text is written as raw string pieces, so that it reaches
# the program byte for byte.
set(out "// Made at build time from ${FILES}; not to be edited.\n#include \"${HEADER}\"\n\n")
string(REGEX REPLACE "::[^:]*$" "" namespace "${FUNCTION}")
string(REGEX REPLACE "^.*::" "" function "${FUNCTION}")
string(APPEND out "namespace ${namespace} {\n\nconst std::vector<embedded_text>& ${function}() {\n")
string(APPEND out "  static const std::vector<embedded_text> texts = {\n")
foreach(file IN LISTS FILES)
  file(READ "${file}" text)
  if(text MATCHES "\\)vak_text\"")
    message(FATAL_ERROR "${file} holds the raw string's end marker")
  endif()
  get_filename_component(name "${file}" NAME)
  # Pieces of at most 8000 bytes (string literal limits of some compilers).
  string(LENGTH "${text}" length)
  set(pieces "")
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${text}" ${at} 8000 piece)
    string(APPEND pieces "\n       R\"vak_text(${piece})vak_text\"")
    math(EXPR at "${at} + 8000")
  endwhile()
  if(pieces STREQUAL "")
    set(pieces "\"\"")
  endif()
  string(APPEND out "      {\"${name}\",${pieces}},\n")
endforeach()
string(APPEND out "  };\n  return texts;\n}\n\n}  // namespace ${namespace}\n")
file(WRITE "${OUTPUT}.new" "${out}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
