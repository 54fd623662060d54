#pragma once
// One line of the harness's input, read strictly: exactly one JSON object (RFC 8259, UTF-8),
// nothing after it but white space, an integer "id", a string "cmd" and an optional object
// "args". Anything else is answered with an error line that carries the id when the line was
// well-formed enough to have one, and null otherwise.
#include <optional>
#include <string>
#include <string_view>

namespace vz::harness {

inline constexpr char kNotOneObjectText[] = "harness: a request must be one JSON object on one line: ";
inline constexpr char kIdText[] = "harness: the request's \"id\" must be an integer";
inline constexpr char kCmdText[] = "harness: expected a JSON object with a string \"cmd\"";
inline constexpr char kArgsText[] = "harness: the request's \"args\" must be a JSON object";

struct RequestLine {
  std::string id = "null";  // JSON text of the answer's id: a decimal integer, or null
  std::optional<std::string> error;  // the answer when the request cannot run
  std::string cmd;
  // JSON text of the arguments object: a view into the line read, or "{}" when it has none.
  std::string_view args = "{}";
};

// Nothing when `text` is one JSON object followed by white space at most; otherwise what is
// wrong and at which byte.
std::optional<std::string> one_json_object_problem(std::string_view text);

RequestLine read_request_line(std::string_view line);

}  // namespace vz::harness
