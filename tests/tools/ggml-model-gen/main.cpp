// Writes a Whisper model file in the ggml layout (header, mel filters, vocabulary, tensors) with
// seeded random weights, so that whisper.cpp loads and runs it for real without any download.
//
// With --phrase the decoder is wired so that greedy decoding yields the given tokens and then
// end-of-text for any audio: every decoder block adds nothing to the residual stream (its output
// projections are zero), position i's embedding is a large spike on dimension i, and the token
// that must follow position i carries a weight on dimension i of its embedding. The final layer
// norm then turns position i into a one-hot direction whose logits pick that token. The encoder
// keeps its random weights and still runs in full.
//
//   ggml-model-gen --out FILE [--dims test|tiny] [--seed N] [--phrase 'TOK|TOK|...']
//                  [--text-state N]
//
// --text-state gives the decoder a width of its own, with every tensor shaped to match: a file
// the recogniser's loader reads without complaint although its encoder and decoder do not fit.
//
// Tokens of --phrase are separated by '|' and may hold \xNN escapes for raw bytes; "<N>" is
// the timestamp token N * 20 ms into the window, which lets the phrase span several segments.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Dims {
  int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer;
  int32_t n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels;
};

// English-only vocabulary size: the special tokens sit at whisper.cpp's fixed ids from 50256.
constexpr int32_t kVocab = 51864;
constexpr int32_t kEot = 50256;
constexpr int32_t kTimestampBegin = 50363;  // "<|0.00|>"; one id per 20 ms after it
constexpr int32_t kFtypeF16 = 1;

// One encoder and one decoder layer with a small width: loads and decodes in well under a second.
// (Two decoder layers would be taken for a distilled model, so one it is.)
constexpr Dims kTestDims{kVocab, 1500, 64, 2, 1, 448, 64, 2, 1, 80};
// The published "tiny" dimensions.
constexpr Dims kTinyDims{kVocab, 1500, 384, 6, 4, 448, 384, 6, 4, 80};

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // Uniform in [-scale, scale).
  float uniform(float scale) { return scale * (static_cast<float>(next() >> 40) / 8388608.0f - 1.0f); }

 private:
  uint64_t s_;
};

class Writer {
 public:
  explicit Writer(FILE* f) : f_(f) {}
  void i32(int32_t v) { put(&v, sizeof v); }
  void u32(uint32_t v) { put(&v, sizeof v); }
  void f32(float v) { put(&v, sizeof v); }
  void bytes(const std::string& s) { put(s.data(), s.size()); }
  void put(const void* p, size_t n) {
    if (n && std::fwrite(p, 1, n, f_) != n) {
      std::perror("ggml-model-gen: write");
      std::exit(1);
    }
  }

 private:
  FILE* f_;
};

enum class Type { F32 = 0, F16 = 1 };

struct Tensor {
  std::string name;
  std::vector<int32_t> ne;
  Type type;
  std::vector<float> data;
  size_t size() const {
    size_t n = 1;
    for (int32_t e : ne) n *= static_cast<size_t>(e);
    return n;
  }
};

void write_tensor(Writer& w, const Tensor& t) {
  w.i32(static_cast<int32_t>(t.ne.size()));
  w.i32(static_cast<int32_t>(t.name.size()));
  w.i32(static_cast<int32_t>(t.type));
  for (int32_t e : t.ne) w.i32(e);
  w.bytes(t.name);
  if (t.type == Type::F32) {
    w.put(t.data.data(), t.data.size() * sizeof(float));
  } else {
    std::vector<_Float16> h(t.data.size());
    for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<_Float16>(t.data[i]);
    w.put(h.data(), h.size() * sizeof(_Float16));
  }
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string> split_phrase(const std::string& p) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : p) {
    if (c == '|') {
      out.push_back(unescape(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(unescape(cur));
  return out;
}

// A few hundred tokens: printable ASCII, a blank, words with a leading space, and two byte
// sequences that are not valid UTF-8 on their own (as byte-level BPE vocabularies have).
std::vector<std::string> base_vocabulary() {
  std::vector<std::string> v;
  for (int c = 33; c < 127; ++c) v.emplace_back(1, static_cast<char>(c));
  v.push_back(" ");
  v.push_back("\xff");
  v.push_back("\xe2\x82");
  const char* words[] = {"the", "and", "hello", "world", "voice", "text", "model", "again", "one",
                         "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                         "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "dictation"};
  for (const char* word : words) {
    v.push_back(std::string(" ") + word);
    v.push_back(word);
  }
  for (int i = 0; i < 64; ++i) v.push_back(" w" + std::to_string(i));
  return v;
}

int usage() {
  std::fprintf(stderr, "usage: ggml-model-gen --out FILE [--dims test|tiny] [--seed N] [--phrase 'TOK|TOK'] "
                       "[--text-state N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::string dims_name = "test";
  std::string phrase_arg;
  bool have_phrase = false;
  uint64_t seed = 1;
  int32_t text_state = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--out") out = v;
    else if (a == "--dims") dims_name = v;
    else if (a == "--seed") seed = std::strtoull(v.c_str(), nullptr, 10);
    else if (a == "--text-state") text_state = std::atoi(v.c_str());
    else if (a == "--phrase") {
      phrase_arg = v;
      have_phrase = true;
    } else return usage();
  }
  if (out.empty() || (dims_name != "test" && dims_name != "tiny")) return usage();
  Dims d = dims_name == "tiny" ? kTinyDims : kTestDims;
  if (text_state > 0) d.n_text_state = text_state;

  std::vector<std::string> vocab = base_vocabulary();
  std::vector<int32_t> phrase_ids;
  if (have_phrase) {
    std::map<std::string, int32_t> ids;
    for (size_t i = 0; i < vocab.size(); ++i) ids.emplace(vocab[i], static_cast<int32_t>(i));
    for (const std::string& tok : split_phrase(phrase_arg)) {
      if (tok.empty()) continue;
      // "<N>": the timestamp token N * 20 ms into the window.
      if (tok.size() > 2 && tok.front() == '<' && tok.back() == '>' &&
          tok.find_first_not_of("0123456789", 1) == tok.size() - 1) {
        phrase_ids.push_back(kTimestampBegin + std::atoi(tok.c_str() + 1));
        continue;
      }
      auto it = ids.find(tok);
      if (it == ids.end()) {
        it = ids.emplace(tok, static_cast<int32_t>(vocab.size())).first;
        vocab.push_back(tok);
      }
      phrase_ids.push_back(it->second);
    }
    // Position 0 holds start-of-transcript; one more position predicts end-of-text.
    if (static_cast<int32_t>(phrase_ids.size()) + 1 >= d.n_text_state) {
      std::fprintf(stderr, "ggml-model-gen: phrase too long for the model width\n");
      return 2;
    }
  }

  FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) {
    std::perror(out.c_str());
    return 1;
  }
  Writer w(f);
  Rng rng(seed);

  w.u32(0x67676d6c);
  for (int32_t v : {d.n_vocab, d.n_audio_ctx, d.n_audio_state, d.n_audio_head, d.n_audio_layer,
                    d.n_text_ctx, d.n_text_state, d.n_text_head, d.n_text_layer, d.n_mels, kFtypeF16}) {
    w.i32(v);
  }

  // Triangular mel filters over the 201 bins of a 400-point FFT.
  const int32_t n_fft = 201;
  w.i32(d.n_mels);
  w.i32(n_fft);
  for (int m = 0; m < d.n_mels; ++m) {
    float centre = 1.0f + (n_fft - 2) * (m + 1.0f) / (d.n_mels + 1.0f);
    float width = (n_fft - 2) / (d.n_mels + 1.0f);
    for (int k = 0; k < n_fft; ++k) w.f32(std::fmax(0.0f, 1.0f - std::fabs(k - centre) / width) * 0.01f);
  }

  w.i32(static_cast<int32_t>(vocab.size()));
  for (const std::string& t : vocab) {
    w.u32(static_cast<uint32_t>(t.size()));
    w.bytes(t);
  }

  const float scale = 0.05f;
  auto make = [&](std::string name, std::vector<int32_t> ne, Type type, float s = 0.05f) {
    Tensor t{std::move(name), std::move(ne), type, {}};
    t.data.resize(t.size());
    for (float& x : t.data) x = rng.uniform(s);
    return t;
  };
  auto constant = [](Tensor t, float v) {
    for (float& x : t.data) x = v;
    return t;
  };
  auto emit = [&](const Tensor& t) { write_tensor(w, t); };

  const int32_t as = d.n_audio_state, ts = d.n_text_state;
  emit(make("encoder.positional_embedding", {as, d.n_audio_ctx}, Type::F32));
  emit(make("encoder.conv1.weight", {3, d.n_mels, as}, Type::F16));
  emit(make("encoder.conv1.bias", {1, as}, Type::F32));
  emit(make("encoder.conv2.weight", {3, as, as}, Type::F16));
  emit(make("encoder.conv2.bias", {1, as}, Type::F32));
  emit(constant(make("encoder.ln_post.weight", {as}, Type::F32), 1.0f));
  emit(make("encoder.ln_post.bias", {as}, Type::F32));
  for (int l = 0; l < d.n_audio_layer; ++l) {
    std::string p = "encoder.blocks." + std::to_string(l) + ".";
    emit(constant(make(p + "mlp_ln.weight", {as}, Type::F32), 1.0f));
    emit(make(p + "mlp_ln.bias", {as}, Type::F32));
    emit(make(p + "mlp.0.weight", {as, 4 * as}, Type::F16));
    emit(make(p + "mlp.0.bias", {4 * as}, Type::F32));
    emit(make(p + "mlp.2.weight", {4 * as, as}, Type::F16));
    emit(make(p + "mlp.2.bias", {as}, Type::F32));
    emit(constant(make(p + "attn_ln.weight", {as}, Type::F32), 1.0f));
    emit(make(p + "attn_ln.bias", {as}, Type::F32));
    emit(make(p + "attn.query.weight", {as, as}, Type::F16));
    emit(make(p + "attn.query.bias", {as}, Type::F32));
    emit(make(p + "attn.key.weight", {as, as}, Type::F16));
    emit(make(p + "attn.value.weight", {as, as}, Type::F16));
    emit(make(p + "attn.value.bias", {as}, Type::F32));
    emit(make(p + "attn.out.weight", {as, as}, Type::F16));
    emit(make(p + "attn.out.bias", {as}, Type::F32));
  }

  const bool fixed = have_phrase;
  // In the fixed wiring the spike must dominate the token embedding inside the layer norm.
  const float spike = 100.0f, pick = 4.0f;
  Tensor pe = make("decoder.positional_embedding", {ts, d.n_text_ctx}, Type::F32, scale);
  Tensor te = make("decoder.token_embedding.weight", {ts, d.n_vocab}, Type::F16, fixed ? 0.01f : scale);
  if (fixed) {
    for (int32_t i = 0; i < ts && i < d.n_text_ctx; ++i) pe.data[static_cast<size_t>(i) * ts + i] += spike;
    std::vector<int32_t> next = phrase_ids;
    next.push_back(kEot);
    for (size_t i = 0; i < next.size(); ++i) te.data[static_cast<size_t>(next[i]) * ts + i] = pick;
  }
  emit(pe);
  emit(te);
  emit(constant(make("decoder.ln.weight", {ts}, Type::F32), 1.0f));
  emit(fixed ? constant(make("decoder.ln.bias", {ts}, Type::F32), 0.0f) : make("decoder.ln.bias", {ts}, Type::F32));
  for (int l = 0; l < d.n_text_layer; ++l) {
    std::string p = "decoder.blocks." + std::to_string(l) + ".";
    auto out = [&](std::string name, std::vector<int32_t> ne, Type type) {
      Tensor t = make(std::move(name), std::move(ne), type);
      return fixed ? constant(std::move(t), 0.0f) : t;
    };
    emit(constant(make(p + "mlp_ln.weight", {ts}, Type::F32), 1.0f));
    emit(make(p + "mlp_ln.bias", {ts}, Type::F32));
    emit(make(p + "mlp.0.weight", {ts, 4 * ts}, Type::F16));
    emit(make(p + "mlp.0.bias", {4 * ts}, Type::F32));
    emit(out(p + "mlp.2.weight", {4 * ts, ts}, Type::F16));
    emit(out(p + "mlp.2.bias", {ts}, Type::F32));
    for (const char* a : {"attn", "cross_attn"}) {
      std::string q = p + a;
      emit(constant(make(q + "_ln.weight", {ts}, Type::F32), 1.0f));
      emit(make(q + "_ln.bias", {ts}, Type::F32));
      emit(make(q + ".query.weight", {ts, ts}, Type::F16));
      emit(make(q + ".query.bias", {ts}, Type::F32));
      emit(make(q + ".key.weight", {ts, ts}, Type::F16));
      emit(make(q + ".value.weight", {ts, ts}, Type::F16));
      emit(make(q + ".value.bias", {ts}, Type::F32));
      emit(out(q + ".out.weight", {ts, ts}, Type::F16));
      emit(out(q + ".out.bias", {ts}, Type::F32));
    }
  }
  if (std::fclose(f) != 0) {
    std::perror(out.c_str());
    return 1;
  }
  return 0;
}
