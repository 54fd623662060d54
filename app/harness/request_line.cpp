/*
 * Checks and splits one harness request line. An iterative checker walks the text with three
 * states and a stack of open brackets, reporting the first problem with its byte offset. Only
 * after the check passes are the top-level members read, the id turned into canonical integer
 * text, cmd unquoted and args kept as a view into the line.
 */
#include "request_line.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include "vz/app/args.hpp"
#include "vz/app/json_lex.hpp"

namespace vz::harness {

using app::is_json_digit;
using app::JsonNumber;
using app::scan_json_number;
using app::scan_json_string;
using app::skip_json_ws;
using app::unquote_json_string;

namespace {

// A syntax check without building any value; iterative, so that deep nesting cannot exhaust
// the stack.
class Checker {
 public:
  explicit Checker(std::string_view t) : t_(t) {}

  std::optional<std::string> run() {
    ws();
    // The top level must be an object, so a bare array or scalar fails here at the first non-space
    // byte.
    if (p_ >= t_.size() || t_[p_] != '{') return problem("expected a JSON object");
    enum class State { Value, Key, After };
    // Value expects any JSON value; Key expects a quoted key and its colon; After expects a comma,
    // a closing bracket, or, with nothing open, the end of the loop.
    State state = State::Value;
    std::vector<char> open;  // '{' or '[' of each container we are inside
    for (;;) {
      if (state == State::Value) {
        ws();
        if (p_ >= t_.size()) return problem("unexpected end of the line");
        const char c = t_[p_];
        if (c == '{' || c == '[') {
          open.push_back(c);
          ++p_;
          ws();
          // Empty containers close here; otherwise `[]` would reach Value and `{}` would reach
          // Key, and both would be rejected.
          if (p_ < t_.size() && t_[p_] == (c == '{' ? '}' : ']')) {
            ++p_;
            open.pop_back();
            state = State::After;
          } else {
            state = c == '{' ? State::Key : State::Value;
          }
          continue;
        }
        if (c == '"') {
          if (!string()) return problem("invalid string");
        } else if (c == '-' || is_json_digit(c)) {
          if (!number()) return problem("invalid number");
        } else if (!literal("true") && !literal("false") && !literal("null")) {
          return problem("unexpected character");
        }
        state = State::After;
      } else if (state == State::Key) {
        ws();
        if (p_ >= t_.size() || t_[p_] != '"') return problem("expected a key");
        if (!string()) return problem("invalid string");
        ws();
        if (p_ >= t_.size() || t_[p_] != ':') return problem("expected ':'");
        ++p_;
        state = State::Value;
      } else {
        if (open.empty()) break;
        ws();
        if (p_ >= t_.size()) return problem("unexpected end of the line");
        const char c = t_[p_];
        if (c == ',') {
          ++p_;
          state = open.back() == '{' ? State::Key : State::Value;
        } else if (c == (open.back() == '{' ? '}' : ']')) {
          ++p_;
          open.pop_back();
        } else {
          return problem("expected ',' or the end of the " +
                         std::string(open.back() == '{' ? "object" : "array"));
        }
      }
    }
    ws();
    if (p_ != t_.size()) return problem("text after the object");
    return std::nullopt;
  }

 private:
  void ws() { p_ = skip_json_ws(t_, p_); }

  // Offsets are bytes from the line's start: for `{1}`, Key sees '1' and reports "expected a key
  // at byte 1".
  std::string problem(const std::string& what) const { return what + " at byte " + std::to_string(p_); }

  bool literal(std::string_view word) {
    if (t_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool number() {
    const JsonNumber n = scan_json_number(t_.data() + p_, t_.data() + t_.size());
    p_ = static_cast<std::size_t>(n.end - t_.data());
    return n.ok;
  }

  bool string() { return scan_json_string(t_, p_); }

  std::string_view t_;
  std::size_t p_ = 0;
};

// A JSON integer as the answer writes it back, or nothing for any other value.
std::optional<std::string> integer_id(std::string_view raw) {
  // Fractions and exponents are refused even when their value is integral, so neither `1.0` nor
  // `1e2` is accepted as an id.
  if (raw.empty() || raw.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  if (raw.front() != '-' && !is_json_digit(raw.front())) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return std::to_string(v);
}

}  // namespace

std::optional<std::string> one_json_object_problem(std::string_view text) { return Checker(text).run(); }

RequestLine read_request_line(std::string_view line) {
  RequestLine r;
  // A syntax problem is answered with id null, because members are read only once the whole line
  // is well-formed.
  if (auto problem = one_json_object_problem(line)) {
    r.error = kNotOneObjectText + *problem;
    return r;
  }
  auto members = app::object_members(line);
  if (!members) {  // cannot happen for a well-formed object; answered all the same
    r.error = std::string(kNotOneObjectText) + "unreadable object";
    return r;
  }
  std::optional<std::string_view> id, cmd, args;
  for (const auto& [key, value] : *members) {  // a later duplicate wins, as in a map
    if (key == "id") id = value;
    else if (key == "cmd") cmd = value;
    else if (key == "args") args = value;
  }
  auto id_text = id ? integer_id(*id) : std::nullopt;
  if (!id_text) {
    r.error = kIdText;
    return r;
  }
  r.id = *id_text;
  // A cmd that is not a JSON string fails to unquote and is then treated as absent.
  if (cmd) {
    auto name = unquote_json_string(*cmd);
    if (name) r.cmd = std::move(*name);
    else cmd.reset();
  }
  if (!cmd) {
    r.error = kCmdText;
    return r;
  }
  if (args) {
    // Only the first byte is checked, because the checker has already proved the value
    // well-formed, so a leading `{` means an object.
    if (args->empty() || args->front() != '{') {
      r.error = kArgsText;
      return r;
    }
    // The view points into `line`, so the caller must keep that text alive for as long as args is
    // used.
    r.args = *args;
  }
  return r;
}

}  // namespace vz::harness
