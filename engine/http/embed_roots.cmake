# Writes a C++ source that holds the PEM bundle IN as a byte string: cmake -DIN=... -DOUT=... -P
file(READ "${IN}" pem)
string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" first)
if(first EQUAL -1)
  message(FATAL_ERROR "${IN} holds no certificate")
endif()
string(FIND "${pem}" ")vzroots\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} cannot be embedded as a raw string")
endif()
file(WRITE "${OUT}.tmp"
"// Generated from ${IN} when the program is built.
#include \"builtin_roots.hpp\"

namespace vz::http::detail {

const char kBuiltinRoots[] = R\"vzroots(${pem})vzroots\";
const std::size_t kBuiltinRootsSize = sizeof(kBuiltinRoots) - 1;

}  // namespace vz::http::detail
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
