// Prints, for the same 10 s of speech, the same tiny-dimension model, threads and greedy
// settings: whisper-cli's wall time per run, transcribe_samples' time through the command table
// on a cold cache (load + decode) and a warm one, and their ratios. (The samples argument's
// decoding has a benchmark of its own, bench/decoding.)
//
// With --busy N it then runs rounds with N CPU-bound processes beside it (one spinning loop
// each): the warm call and whisper-cli's own decode under that load, beside the warm call
// without it in the same round.
//
//   vz_bench_transcribe [runs] [--busy N] 2>/dev/null
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_timing.hpp"
#include "vz/app/command_table.hpp"
#include "vz/app/commands.hpp"
#include "vz/app/worker_pool.hpp"
#include "vz/engine/transcribe.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

using vz::bench::median;

void run_or_die(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// 16-bit PCM mono samples and rate of a canonical WAV file.
std::vector<int16_t> read_wav(const std::string& path, uint32_t& rate) {
  std::string d = read_file(path);
  std::size_t p = 12;
  std::vector<int16_t> out;
  rate = 0;
  while (p + 8 <= d.size()) {
    std::string id = d.substr(p, 4);
    uint32_t len;
    std::memcpy(&len, d.data() + p + 4, 4);
    if (id == "fmt ") std::memcpy(&rate, d.data() + p + 12, 4);
    if (id == "data") {
      len = std::min<uint32_t>(len, static_cast<uint32_t>(d.size() - p - 8));
      out.resize(len / 2);
      std::memcpy(out.data(), d.data() + p + 8, out.size() * 2);
      break;
    }
    p += 8 + len + (len & 1);
  }
  return out;
}

void write_wav(const std::string& path, const std::vector<int16_t>& s, uint32_t rate) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  uint32_t bytes = static_cast<uint32_t>(s.size() * 2);
  f.write("RIFF", 4);
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  f.write(reinterpret_cast<const char*>(s.data()), bytes);
}

std::string samples_json(const std::vector<float>& s) {
  std::string out = "[";
  out.reserve(s.size() * 12);
  char buf[32];
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i) out += ',';
    auto r = std::to_chars(buf, buf + sizeof buf, s[i]);
    out.append(buf, r.ptr);
  }
  out += ']';
  return out;
}

// A "NAME = X ms" figure of whisper.cpp's timing report.
double timing_ms(const std::string& log, const std::string& name) {
  auto p = log.find(name);
  return p == std::string::npos ? NAN : std::atof(log.c_str() + p + name.size());
}

struct Answer {
  bool ok;
  std::string text;
};

Answer call(const vz::app::CommandTable& table, const std::string& args) {
  std::promise<vz::Result<vz::app::JsonText>> done;
  auto fut = done.get_future();
  table.invoke_handler("transcribe_samples", vz::app::Args(args),
                       [&done](vz::Result<vz::app::JsonText> r) { done.set_value(std::move(r)); });
  auto r = fut.get();
  return r.ok() ? Answer{true, r.value()} : Answer{false, r.error()};
}

// N processes that only spin, until stop_hogs.
std::vector<pid_t> start_hogs(int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    pid_t p = fork();
    if (p == 0) {
      volatile unsigned long x = 0;
      for (;;) x = x + 1;
    }
    if (p > 0) pids.push_back(p);
  }
  return pids;
}

void stop_hogs(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) kill(p, SIGKILL);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10, busy = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--busy" && i + 1 < argc) {
      busy = std::max(0, std::atoi(argv[++i]));
    } else {
      runs = std::max(1, std::atoi(argv[i]));
    }
  }
  std::printf("load average at the start %s\n", vz::bench::load_average().c_str());
  const unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  char tmpl[] = "/tmp/vz-bench-transcribe-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string model_a = dir + "/tiny-a.bin", model_b = dir + "/tiny-b.bin";
  const std::string phrase = " The| quick| brown| fox| jumps| over| the| lazy| dog|.";
  run_or_die(std::string(VZ_MODEL_GEN) + " --dims tiny --seed 3 --out " + model_a + " --phrase '" + phrase + "'");
  run_or_die("cp " + model_a + " " + model_b);

  // 10 s of speech at 16 kHz: espeak-ng's 22.05 kHz output, linearly resampled, cut or padded.
  run_or_die("espeak-ng -s 150 -w " + dir + "/speech22.wav 'The quick brown fox jumps over the lazy dog. "
             "Voice dictation turns speech into text on this machine, with a model that stays loaded "
             "between calls, so that only the first dictation pays for loading it.'");
  uint32_t rate = 0;
  std::vector<int16_t> raw = read_wav(dir + "/speech22.wav", rate);
  if (raw.empty() || rate == 0) return 1;
  std::vector<int16_t> pcm(160000, 0);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    double x = static_cast<double>(i) * rate / 16000.0;
    std::size_t k = static_cast<std::size_t>(x);
    if (k + 1 >= raw.size()) break;
    double f = x - k;
    pcm[i] = static_cast<int16_t>(std::lround(raw[k] * (1 - f) + raw[k + 1] * f));
  }
  const std::string wav = dir + "/speech16.wav";
  write_wav(wav, pcm, 16000);
  std::vector<float> samples(pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = pcm[i] / 32768.0f;  // as whisper-cli reads it
  const std::string json = samples_json(samples);
  auto args_for = [&](const std::string& model) { return "{\"samples\":" + json + ",\"modelPath\":\"" + model + "\"}"; };

  vz::app::CommandTable table(std::make_shared<vz::app::WorkerPool>());
  vz::app::register_transcription_commands(
      table, {std::make_shared<vz::engine::ModelCache>(vz::engine::load_whisper_model)});

  // Interleaved, so that the machine's other load falls on all three alike. whisper-cli runs
  // greedy (beam size 1, best of 1), no GPU, no flash attention, English, like the command.
  // Cold: each round names the other copy of the model, so the call loads it; warm: the same
  // path once more.
  std::vector<double> cli, cli_total, cli_load, cold, warm;
  std::string cli_text;
  Answer last{};
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    run_or_die(std::string(VZ_WHISPER_CLI) + " -m " + model_a + " -f " + wav + " -t " + std::to_string(threads) +
               " -bs 1 -bo 1 -ng -nfa -l en > " + dir + "/cli.txt 2>" + dir + "/cli.log");
    cli.push_back(seconds_since(t0));
    cli_text = read_file(dir + "/cli.txt");
    // Its own figures: from the start of the load to the end of the decode, and the load.
    std::string log = read_file(dir + "/cli.log");
    cli_total.push_back(timing_ms(log, "total time =") / 1000.0);
    cli_load.push_back(timing_ms(log, "load time =") / 1000.0);

    std::string a = args_for(i % 2 ? model_b : model_a);
    t0 = Clock::now();
    last = call(table, a);
    cold.push_back(seconds_since(t0));
    if (!last.ok) break;
    t0 = Clock::now();
    last = call(table, a);
    warm.push_back(seconds_since(t0));
    if (!last.ok) break;
  }
  if (runs > 0 && !last.ok) {
    std::printf("transcribe_samples failed: %s\n", last.text.c_str());
    return 1;
  }

  auto strip = [](std::string s) {
    s.erase(0, s.find_first_not_of(" \n"));
    s.erase(s.find_last_not_of(" \n") + 1);
    return s;
  };
  if (runs > 0) {
    auto list = [](const char* name, const std::vector<double>& v) {
      std::printf("%-6s", name);
      for (double x : v) std::printf(" %.3f", x);
      std::printf("\n");
    };
    list("cli", cli);
    list("cli-in", cli_total);
    list("cli-ld", cli_load);
    list("cold", cold);
    list("warm", warm);
    std::printf("model: generated, tiny dimensions (4+4 layers, width 384), fixed phrase; audio: 10 s espeak-ng; %u threads; %d runs, medians\n",
                threads, runs);
    std::printf("transcript  ours: %s\n", last.text.c_str());
    std::printf("transcript  whisper-cli: \"%s\"\n", strip(cli_text).c_str());
    std::printf("whisper-cli process (load + decode)        : %8.3f s\n", median(cli));
    std::printf("transcribe_samples, cold cache (load + dec.): %8.3f s  ratio to whisper-cli %.3f\n", median(cold),
                median(cold) / median(cli));
    std::printf("transcribe_samples, warm cache (decode)     : %8.3f s  ratio to whisper-cli %.3f\n", median(warm),
                median(warm) / median(cli));
    std::printf("whisper-cli's own timing, load + decode (no process start) : %8.3f s; cold call ratio %.3f\n",
                median(cli_total), median(cold) / median(cli_total));
    std::vector<double> cli_decode;
    for (std::size_t i = 0; i < cli_total.size(); ++i) cli_decode.push_back(cli_total[i] - cli_load[i]);
    std::printf("whisper-cli's own timing, decode only (total - load)       : %8.3f s; warm call ratio %.3f\n",
                median(cli_decode), median(warm) / median(cli_decode));
    std::printf("load time saved by the cache on the second call: %.3f s\n", median(cold) - median(warm));
    // The transcripts are the same text once whisper-cli's layout (the segment's times, spaces,
    // line ends) is set aside.
    std::string cli_words = strip(cli_text);
    if (cli_words.rfind("[", 0) == 0 && cli_words.find(']') != std::string::npos) {
      cli_words = strip(cli_words.substr(cli_words.find(']') + 1));
    }
    const bool same_text = last.text == "\"" + cli_words + "\"";
    std::printf("transcripts the same: %s\n", same_text ? "yes" : "NO");
    vz::bench::Pair cold_vs, warm_vs;
    for (std::size_t i = 0; i < cold.size(); ++i) {
      cold_vs.add(cold[i], cli_total[i]);
      warm_vs.add(warm[i], cli_decode[i]);
    }
    vz::bench::summary("transcribe 10 s, cold cache (load + decode)", median(cold), "s",
                       "whisper-cli's own load + decode", median(cli_total), cold_vs, "", false);
    vz::bench::summary("transcribe 10 s, warm cache (decode)", median(warm), "s", "whisper-cli's own decode",
                       median(cli_decode), warm_vs, "<= 1.1", warm_vs.ratio() <= 1.1);
  }
  if (busy > 0 && last.ok) {
    // Each round: the warm call alone, then the warm call and whisper-cli with the load beside.
    vz::bench::Pair busy_vs_idle, busy_vs_cli;
    std::vector<double> idle_t, busy_t, cli_busy;
    const std::string a = args_for(model_a);
    (void)call(table, a);
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      Answer quiet = call(table, a);
      const double t_idle = seconds_since(t0);
      auto hogs = start_hogs(busy);
      t0 = Clock::now();
      Answer loaded = call(table, a);
      const double t_busy = seconds_since(t0);
      run_or_die(std::string(VZ_WHISPER_CLI) + " -m " + model_a + " -f " + wav + " -t " + std::to_string(threads) +
                 " -bs 1 -bo 1 -ng -nfa -l en > " + dir + "/cli.txt 2>" + dir + "/cli.log");
      stop_hogs(hogs);
      std::string log = read_file(dir + "/cli.log");
      const double t_cli = (timing_ms(log, "total time =") - timing_ms(log, "load time =")) / 1000.0;
      if (!quiet.ok || !loaded.ok || loaded.text != last.text) {
        std::printf("transcript under load differs or failed: %s\n", loaded.text.c_str());
        return 1;
      }
      idle_t.push_back(t_idle);
      busy_t.push_back(t_busy);
      cli_busy.push_back(t_cli);
      busy_vs_idle.add(t_busy, t_idle);
      busy_vs_cli.add(t_busy, t_cli);
      std::printf("busy round %d: warm alone %.3f s, warm beside %d CPU-bound processes %.3f s, whisper-cli decode beside them %.3f s\n",
                  i, t_idle, busy, t_busy, t_cli);
    }
    const std::string beside = "beside " + std::to_string(busy) + " CPU-bound processes";
    vz::bench::summary("transcribe 10 s, warm, " + beside, median(busy_t), "s", "the warm call alone, same round",
                       median(idle_t), busy_vs_idle, "<= 3", busy_vs_idle.ratio() <= 3.0);
    vz::bench::summary("transcribe 10 s, warm, " + beside + ", vs whisper-cli", median(busy_t), "s",
                       "whisper-cli's own decode under the same load", median(cli_busy), busy_vs_cli, "<= 1",
                       busy_vs_cli.ratio() <= 1.0);
  }
  std::printf("load average at the end %s\n", vz::bench::load_average().c_str());
  run_or_die("rm -rf " + dir);
  return 0;
}
