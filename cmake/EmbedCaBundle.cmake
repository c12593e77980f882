# Writes a C++ source holding the bytes of the PEM bundle IN as vpm::core::ca_bundle().
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated at build time from ${IN}.\n#include <cstddef>\n#include <string_view>\n"
  "namespace vpm::core {\nnamespace {\nconst unsigned char kBundle[] = {${bytes}0};\n}\n"
  "std::string_view ca_bundle() { return {reinterpret_cast<const char*>(kBundle), ${size}}; }\n}\n")
