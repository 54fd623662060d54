#pragma once
// Command arguments: the raw JSON object text of a request, with its top-level members located
// lazily, and decoders that answer with the bridge's argument-error texts.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/foundation/result.hpp"

namespace vz::app {

class Args {
 public:
  Args();
  explicit Args(std::string json_object_text);
  // The arguments are `part` of a larger text that `owner` holds (a whole request, say): they
  // are read where they lie, nothing is copied. `part` must lie inside *owner.
  Args(std::shared_ptr<const std::string> owner, std::string_view part);
  // The same, taking over `whole`; when `part` does not lie inside it, `part` is copied.
  static Args within(std::string&& whole, std::string_view part);

  std::string_view text() const { return text_; }
  // The raw text of the member's value, or nothing when the key is absent (a later duplicate
  // key wins, as in a JSON object read into a map).
  std::optional<std::string_view> raw(std::string_view key) const;
  // The member's value read as JSON; nothing when absent; an error text of the JSON reader
  // when the member is not valid JSON.
  Result<std::optional<nlohmann::json>> value(std::string_view key) const;

 private:
  void scan() const;
  // The text never moves while an Args (or a copy of one) holds it, so the views stay good.
  std::shared_ptr<const std::string> owner_;
  std::string_view text_;
  mutable bool scanned_ = false;
  mutable std::vector<std::pair<std::string, std::string_view>> members_;
};

// "invalid args `KEY` for command `CMD`: MESSAGE"
std::string arg_error(std::string_view command, std::string_view key, std::string_view message);
// The argument error for an absent key.
std::string missing_key_error(std::string_view command, std::string_view key);
// How the JSON reader names an unexpected value: string "x", integer `5`, floating point `1.5`,
// boolean `true`, null, sequence, map.
std::string describe_unexpected(const nlohmann::json& value);
// "invalid type: <unexpected>, expected <expected>"
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
// Shortest form of a double as the JSON reader prints it ("1.5", "3.0", "1e20").
std::string format_f64(double value);

Result<std::string> take_string(const Args& args, std::string_view command, std::string_view key);
// Absent or null: nothing.
Result<std::optional<std::string>> take_optional_string(const Args& args, std::string_view command,
                                                        std::string_view key);
Result<std::optional<std::uint64_t>> take_optional_u64(const Args& args, std::string_view command,
                                                       std::string_view key);

// Top-level members of a JSON object text, keys decoded; nothing when it is not an object.
std::optional<std::vector<std::pair<std::string, std::string_view>>> object_members(std::string_view text);

}  // namespace vz::app
