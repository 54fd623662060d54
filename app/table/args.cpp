/*
 * Reads command arguments held as the text of one JSON object. object_members splits that object
 * into keys and the raw text of each value without building any value. Args keeps the text alive
 * through a shared owner, splits it on the first lookup and reads one value only when asked. The
 * take_* functions turn a missing, null or mistyped value into a message that names the command
 * and the key, and they describe values in the JSON reader's own wording.
 */
#include "vz/app/args.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "vz/app/json_lex.hpp"

namespace vz::app {

namespace {

// Rust's Debug form of a string, which the JSON reader quotes in its messages.
std::string debug_quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Keys are decoded, while values stay as views into t, and every duplicate key is kept in order.
// Any malformed step gives nothing: in {"a":1,} the key scan meets '}' where a quote must be. An
// object with no members gives an empty list.
std::optional<std::vector<std::pair<std::string, std::string_view>>> object_members(std::string_view t) {
  std::vector<std::pair<std::string, std::string_view>> out;
  std::size_t p = skip_json_ws(t, 0);
  if (p >= t.size() || t[p] != '{') return std::nullopt;
  p = skip_json_ws(t, p + 1);
  if (p < t.size() && t[p] == '}') return out;
  for (;;) {
    std::size_t ks = skip_json_ws(t, p);
    std::size_t ke = json_string_end(t, ks);
    if (ke == std::string_view::npos) return std::nullopt;
    auto key = unquote_json_string(t.substr(ks, ke - ks));
    if (!key) return std::nullopt;
    p = skip_json_ws(t, ke);
    if (p >= t.size() || t[p] != ':') return std::nullopt;
    std::size_t vs = skip_json_ws(t, p + 1);
    std::size_t ve = skip_json_value(t, vs);
    if (ve == std::string_view::npos) return std::nullopt;
    out.emplace_back(std::move(*key), t.substr(vs, ve - vs));
    p = skip_json_ws(t, ve);
    if (p >= t.size()) return std::nullopt;
    if (t[p] == '}') return out;
    if (t[p] != ',') return std::nullopt;
    ++p;
  }
}

Args::Args() : text_("{}") {}

Args::Args(std::string json_object_text)
    : owner_(std::make_shared<const std::string>(std::move(json_object_text))), text_(*owner_) {}

Args::Args(std::shared_ptr<const std::string> owner, std::string_view part) : owner_(std::move(owner)), text_(part) {
  VZ_CHECK(owner_ && part.data() >= owner_->data() && part.data() + part.size() <= owner_->data() + owner_->size(),
           "Args: the arguments lie outside the text that holds them");
}

// whole is kept, and part is viewed again inside it without a copy, only when part lies inside
// whole; otherwise part alone is copied.
Args Args::within(std::string&& whole, std::string_view part) {
  const auto begin = reinterpret_cast<std::uintptr_t>(whole.data());
  const auto at = reinterpret_cast<std::uintptr_t>(part.data());
  if (at < begin || at + part.size() > begin + whole.size()) return Args(std::string(part));
  // The offset is taken before the move because moving a short string can place its bytes
  // elsewhere, so the view is rebuilt from the owner's own data.
  const std::size_t offset = at - begin;
  auto owner = std::make_shared<const std::string>(std::move(whole));
  return Args(owner, std::string_view(*owner).substr(offset, part.size()));
}

void Args::scan() const {
  if (scanned_) return;
  // This is set before splitting, so a malformed text is split only once and from then on reads as
  // an object with no members.
  scanned_ = true;
  auto m = object_members(text_);
  if (m) members_ = std::move(*m);
}

std::optional<std::string_view> Args::raw(std::string_view key) const {
  scan();
  // Searching from the back makes the last of duplicate keys win: in {"a":1,"a":2}, key a gives 2.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return std::nullopt;
}

Result<std::optional<nlohmann::json>> Args::value(std::string_view key) const {
  auto r = raw(key);
  // An absent key is not an error: it comes back as an empty value, and the caller decides whether
  // that is allowed.
  if (!r) return std::optional<nlohmann::json>{};
  auto j = read_json(*r);
  if (!j.ok()) return err(j.error());
  return std::optional<nlohmann::json>{std::move(j.value())};
}

std::string arg_error(std::string_view command, std::string_view key, std::string_view message) {
  std::string s = "invalid args `";
  // With command c and key k this gives "invalid args `k` for command `c`: " followed by the
  // message.
  s.append(key).append("` for command `").append(command).append("`: ").append(message);
  return s;
}

std::string missing_key_error(std::string_view command, std::string_view key) {
  std::string m = "command ";
  m.append(command).append(" missing required key ").append(key);
  return arg_error(command, key, m);
}

std::string format_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // to_chars without a format gives the shortest text that reads back as the same double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  // Written the way the JSON reader's messages write floats: "3.0", "1e20", "1.5e-7".
  auto e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string expo = s.substr(e + 1);
    bool neg = !expo.empty() && expo[0] == '-';
    // The exponent loses its sign character and then its leading zeros while one digit remains.
    // "1.5e-07" has exponent "-07", i moves to 2, and the result is "1.5e-7"; "1e+20" becomes
    // "1e20".
    std::size_t i = (!expo.empty() && (expo[0] == '-' || expo[0] == '+')) ? 1 : 0;
    while (i + 1 < expo.size() && expo[i] == '0') ++i;
    return mant + "e" + (neg ? "-" : "") + expo.substr(i);
  }
  // Integral values get a fraction, so 3 is written "3.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string describe_unexpected(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case T::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + format_f64(v.get<double>()) + "`";
    case T::string: return "string " + debug_quote(v.get<std::string>());
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "unexpected value";
  }
}

// For 5 where a string is expected this gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  std::string s = "invalid type: ";
  s += describe_unexpected(v);
  s += ", expected ";
  s.append(expected);
  return s;
}

Result<std::string> take_string(const Args& args, std::string_view command, std::string_view key) {
  auto v = args.value(key);
  if (!v.ok()) return err(arg_error(command, key, v.error()));
  // A present null does not count as missing here; it fails the string test below as "invalid
  // type: null".
  if (!v.value()) return err(missing_key_error(command, key));
  const auto& j = **v;
  if (!j.is_string()) return err(arg_error(command, key, invalid_type(j, "a string")));
  return j.get<std::string>();
}

Result<std::optional<std::string>> take_optional_string(const Args& args, std::string_view command,
                                                        std::string_view key) {
  auto v = args.value(key);
  if (!v.ok()) return err(arg_error(command, key, v.error()));
  // Absent and null both count as no value.
  if (!v.value() || v.value()->is_null()) return std::optional<std::string>{};
  const auto& j = **v;
  if (!j.is_string()) return err(arg_error(command, key, invalid_type(j, "a string")));
  return std::optional<std::string>{j.get<std::string>()};
}

Result<std::optional<std::uint64_t>> take_optional_u64(const Args& args, std::string_view command,
                                                       std::string_view key) {
  auto v = args.value(key);
  if (!v.ok()) return err(arg_error(command, key, v.error()));
  if (!v.value() || v.value()->is_null()) return std::optional<std::uint64_t>{};
  const auto& j = **v;
  // The JSON reader stores non-negative integers as unsigned, so the signed branch below sees the
  // negatives.
  if (j.is_number_unsigned()) return std::optional<std::uint64_t>{j.get<std::uint64_t>()};
  if (j.is_number_integer()) {
    auto i = j.get<std::int64_t>();
    if (i >= 0) return std::optional<std::uint64_t>{static_cast<std::uint64_t>(i)};
    // -3 gives "invalid value: integer `-3`, expected u64"; a float such as 3.0 falls through to
    // an invalid type error.
    return err(arg_error(command, key, "invalid value: integer `" + std::to_string(i) + "`, expected u64"));
  }
  return err(arg_error(command, key, invalid_type(j, "u64")));
}

}  // namespace vz::app
