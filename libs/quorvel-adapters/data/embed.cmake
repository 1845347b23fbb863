# Turns text files into C++ functions that return them, so the tables are compiled into the
# library and never read at run time. Run with cmake -P:
#   -DOUT=<generated .cpp> -DDATA_DIR=<this folder> -DTEXTS=<paths relative to DATA_DIR, comma-separated>
# Each file `a/b.toml` becomes `std::string_view data_a_b_toml()`.
string(REPLACE "," ";" TEXTS "${TEXTS}")
set(body "// Generated from the files under data/ by data/embed.cmake; do not edit.\n#include <string_view>\n\nnamespace quorvel::adapters::embedded {\n")
foreach(text IN LISTS TEXTS)
  file(READ "${DATA_DIR}/${text}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(MAKE_C_IDENTIFIER "data_${text}" name)
  string(APPEND body "\nstatic constexpr char ${name}_bytes[] = {${bytes}'\\0'};\n")
  string(APPEND body "std::string_view ${name}() { return std::string_view(${name}_bytes, ${size}); }\n")
endforeach()
string(APPEND body "\n}  // namespace quorvel::adapters::embedded\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
