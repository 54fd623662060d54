// The `samples` argument of a ten-minute transcribe_samples request (9.6 million numbers, about
// 100 MB of text) beside a bare std::from_chars loop over the same array, like for like: both
// read a request text that has just arrived (a fresh copy each round, made outside the timing),
// both write into fresh bulk memory, and the floats of both are compared bit for bit (and with
// the values the text was written from). Ours takes the text over without copying it: the
// arguments are read where they lie inside the request line.
//
// Figures: the command's own work (the arguments located in their object, the array decoded),
// and the same with the harness's share (the "args" member located in the request line).
// Each is the median over the rounds of its ratio to the loop in the same round.
// Usage: vz_bench_decoding [rounds]
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_timing.hpp"
#include "samples_arg.hpp"
#include "vz/app/args.hpp"
#include "vz/foundation/bulk_memory.hpp"
#include "vz/foundation/float_json.hpp"

namespace {

using namespace vz::bench;

// The reference: from_chars from '[' to ']', stepping over the commas.
vz::Samples bare_loop(std::string_view text, std::size_t expect) {
  vz::Samples out;
  out.reserve(expect);
  const char* p = text.data() + text.find('[') + 1;
  const char* end = text.data() + text.size();
  while (p < end && *p != ']') {
    float f;
    const auto res = std::from_chars(p, end, f);
    out.push_back(f);
    p = res.ptr;
    if (*p == ',') ++p;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  const std::size_t n = 9'600'000;
  std::mt19937 gen(3);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> values(n);
  for (auto& x : values) x = std::clamp(d(gen), -1.0f, 1.0f);

  // The request line as the bridge or the harness receives it.
  const std::string line = R"({"id":1,"cmd":"transcribe_samples","args":{"samples":)" + vz::encode_samples(values) +
                           R"(,"modelPath":"/models/ggml-base.bin"}})";
  const std::size_t args_at = line.find(R"({"samples")");
  const std::size_t args_len = line.size() - 1 - args_at;
  const std::size_t array_at = line.find('[');
  const std::size_t array_len = line.find(']') + 1 - array_at;

  std::printf("samples argument: %zu numbers, request line %zu bytes; load average at start: %s\n", n, line.size(),
              load_average().c_str());
  Pair command, harness;
  std::vector<double> t_ref, t_command, t_harness;
  bool same = true;
  for (int r = -1; r < rounds; ++r) {  // round -1 is not counted
    std::string a = line, b = line, c = line;
    vz::Samples ours, via_harness, ref;

    const std::string_view a_args(a.data() + args_at, args_len);
    const double cmd = seconds([&] {
      vz::app::Args args = vz::app::Args::within(std::move(a), a_args);
      auto got = vz::app::take_f32_array(args, "transcribe_samples", "samples");
      if (!got.ok()) std::exit(1);
      ours = std::move(got).value();
    });
    const double full = seconds([&] {
      auto members = vz::app::object_members(c);
      std::string_view args_text = "{}";
      for (auto& [k, v] : *members) {
        if (k == "args") args_text = v;
      }
      vz::app::Args args = vz::app::Args::within(std::move(c), args_text);
      auto got = vz::app::take_f32_array(args, "transcribe_samples", "samples");
      if (!got.ok()) std::exit(1);
      via_harness = std::move(got).value();
    });
    const double plain = seconds([&] { ref = bare_loop(std::string_view(b.data() + array_at, array_len), n); });

    same = same && ours.size() == n && ref.size() == n && via_harness.size() == n &&
           std::memcmp(ours.data(), ref.data(), n * sizeof(float)) == 0 &&
           std::memcmp(via_harness.data(), ref.data(), n * sizeof(float)) == 0 &&
           std::memcmp(ref.data(), values.data(), n * sizeof(float)) == 0;
    if (r < 0) continue;
    t_ref.push_back(plain);
    t_command.push_back(cmd);
    t_harness.push_back(full);
    command.add(cmd, plain);
    harness.add(full, plain);
  }
  auto ms = [](const std::vector<double>& v) { return median(v) * 1e3; };
  std::printf("floats of ours, of the loop and of the values written, bit for bit, every round: %s\n",
              same ? "the same" : "DIFFERENT");
  std::printf("%-58s %9s %9s %7s %15s\n", "", "ours", "loop", "ratio", "min..max");
  std::printf("%-58s %7.2fms %7.2fms %7.3f %7.3f..%.3f\n", "arguments located, array decoded (the command's work)",
              ms(t_command), ms(t_ref), command.ratio(), command.ratio_min(), command.ratio_max());
  std::printf("%-58s %7.2fms %7.2fms %7.3f %7.3f..%.3f\n", "the same after locating \"args\" in the request line",
              ms(t_harness), ms(t_ref), harness.ratio(), harness.ratio_min(), harness.ratio_max());
  std::printf("(%d rounds, medians; ratio = ours / loop in the same round; both on one thread)\n", rounds);
  summary("samples decoding, 9.6 M values, request text read in place", ms(t_command), "ms",
          "bare from_chars loop, same text", ms(t_ref), command, "<= 1.2", command.ratio() <= 1.2);
  summary("samples decoding, with the request line's own parsing", ms(t_harness), "ms",
          "bare from_chars loop, same text", ms(t_ref), harness, "", false);
  std::printf("load average at end: %s\n", load_average().c_str());
  return same ? 0 : 1;
}
