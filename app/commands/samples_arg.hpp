#pragma once
// The `samples` argument: a JSON array of numbers read straight from the request text into
// 32-bit floats, fast enough for ten minutes of audio (9.6 million numbers).
#include <string_view>
#include <vector>

#include "vz/app/args.hpp"
#include "vz/foundation/bulk_memory.hpp"
#include "vz/foundation/result.hpp"

namespace vz::app {

// The JSON reader's message for a value that is not an array of numbers, or the floats; each
// number, integer or not, becomes the nearest 32-bit float. The floats are read straight from
// the text, where it lies, into bulk memory.
Result<Samples> decode_f32_array(std::string_view json_value);

// The member `key` of the arguments, with the bridge's argument errors.
Result<Samples> take_f32_array(const Args& args, std::string_view command, std::string_view key);

}  // namespace vz::app
