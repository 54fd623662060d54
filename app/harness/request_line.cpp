#include "request_line.hpp"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "vz/app/args.hpp"
#include "vz/foundation/utf8.hpp"

namespace vz::harness {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A syntax check without building any value; iterative, so that deep nesting cannot exhaust
// the stack.
class Checker {
 public:
  explicit Checker(std::string_view t) : t_(t) {}

  std::optional<std::string> run() {
    ws();
    if (p_ >= t_.size() || t_[p_] != '{') return problem("expected a JSON object");
    enum class State { Value, Key, After };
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
        } else if (c == '-' || is_digit(c)) {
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
  void ws() {
    while (p_ < t_.size() && is_ws(t_[p_])) ++p_;
  }

  std::string problem(const std::string& what) const { return what + " at byte " + std::to_string(p_); }

  bool literal(std::string_view word) {
    if (t_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool number() {
    if (t_[p_] == '-') ++p_;
    if (p_ >= t_.size() || !is_digit(t_[p_])) return false;
    if (t_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < t_.size() && is_digit(t_[p_])) ++p_;
    }
    if (p_ < t_.size() && t_[p_] == '.') {
      ++p_;
      if (p_ >= t_.size() || !is_digit(t_[p_])) return false;
      while (p_ < t_.size() && is_digit(t_[p_])) ++p_;
    }
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      ++p_;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (p_ >= t_.size() || !is_digit(t_[p_])) return false;
      while (p_ < t_.size() && is_digit(t_[p_])) ++p_;
    }
    return true;
  }

  // Four hex digits after "\u" at p_, or -1.
  int escape_unit() {
    if (p_ + 6 > t_.size() || t_[p_] != '\\' || t_[p_ + 1] != 'u') return -1;
    int v = 0;
    for (int k = 2; k < 6; ++k) {
      int h = hex_value(t_[p_ + k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    p_ += 6;
    return v;
  }

  // Escapes as the standard has them, surrogates only in pairs, no control characters, and
  // well-formed UTF-8.
  bool string() {
    ++p_;
    for (;;) {
      if (p_ >= t_.size()) return false;
      const auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (p_ + 1 >= t_.size()) return false;
        const char e = t_[p_ + 1];
        if (e == 'u') {
          int unit = escape_unit();
          if (unit < 0) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            int low = escape_unit();
            if (low < 0xDC00 || low > 0xDFFF) return false;
          }
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return false;
        }
        p_ += 2;
        continue;
      }
      if (c < 0x80) {
        ++p_;
        continue;
      }
      const int n = utf8_sequence_length(t_, p_);
      if (n <= 0) return false;
      p_ += static_cast<std::size_t>(n);
    }
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

// A JSON integer as the answer writes it back, or nothing for any other value.
std::optional<std::string> integer_id(std::string_view raw) {
  if (raw.empty() || raw.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  if (raw.front() != '-' && !is_digit(raw.front())) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return std::to_string(v);
}

}  // namespace

std::optional<std::string> one_json_object_problem(std::string_view text) { return Checker(text).run(); }

RequestLine read_request_line(std::string_view line) {
  RequestLine r;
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
  if (cmd) {
    auto j = nlohmann::json::parse(*cmd, nullptr, false);
    if (j.is_string()) r.cmd = j.get<std::string>();
    else cmd.reset();
  }
  if (!cmd) {
    r.error = kCmdText;
    return r;
  }
  if (args) {
    if (args->empty() || args->front() != '{') {
      r.error = kArgsText;
      return r;
    }
    r.args = *args;
  }
  return r;
}

}  // namespace vz::harness
