/*
 * Reads a whisper model file the way its loader will, and reports the first inconsistency as text,
 * or empty text when there is none. Reader serves bounded, buffered pread reads from an open
 * descriptor. whisper_model_problem walks the magic number, hyperparameters, mel filters,
 * vocabulary and tensor table in file order. It checks each tensor against the name, shape, type
 * and size that expected_tensors derives from the checked hyperparameters. check_model_file
 * rejects anything but a regular file both before and after opening it, then maps the outcome to a
 * verdict.
 */
#include "model_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <whisper.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "vz/foundation/os_error.hpp"

namespace vz::engine {

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"
// The recogniser's audio window: 30 s of 10-ms mel frames, halved by the encoder's stride.
constexpr std::int32_t kAudioCtx = 1500;
// Its text context: it decodes at most half of it (less four) per window.
constexpr std::int32_t kTextCtx = 448;
// Mel bins of its 400-point FFT.
constexpr std::int32_t kFftBins = 1 + 400 / 2;
// The English vocabulary, or a multilingual one of 51766 tokens and one per language: the
// recogniser puts its special tokens at fixed places by these counts.
constexpr std::int32_t kEnglishVocab = 51864;
constexpr std::int32_t kVocabBeforeLanguages = 51766;
// Caps the mel band count, which also caps the filter table at 512 × 201 floats.
constexpr std::int32_t kMaxMels = 512;
// Caps the length of the string each tensor name is read into.
constexpr std::int32_t kMaxTensorName = 256;

// Sequential reads of the open file, bounded by its size.
class Reader {
 public:
  // size is the file's length at the fstat; nothing past it is ever handed out.
  Reader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t remaining() const { return size_ - pos_; }

  // Refuses a request longer than what is left before copying anything; otherwise it copies from
  // the buffer and refills as the buffer empties. If a refill fails midway, pos_ still counts the
  // bytes already copied.
  bool bytes(void* out, std::size_t n) {
    if (n > remaining()) return false;
    auto* dst = static_cast<char*>(out);
    while (n > 0) {
      if (buf_pos_ == buf_len_ && !fill()) return false;
      std::size_t k = std::min(n, buf_len_ - buf_pos_);
      std::memcpy(dst, buf_.data() + buf_pos_, k);
      dst += k;
      n -= k;
      buf_pos_ += k;
      pos_ += k;
    }
    return true;
  }
  // Values are taken in the host's byte order.
  bool i32(std::int32_t& v) { return bytes(&v, sizeof v); }
  bool u32(std::uint32_t& v) { return bytes(&v, sizeof v); }

  // Within the buffer only the cursor moves. Otherwise the buffer is dropped and the next fill
  // reads from the new position, so skipped data is never read. For example, at pos 10 with 65536
  // bytes buffered from 0, skip(100000) empties the buffer and sets file_pos_ to 100010.
  bool skip(std::uint64_t n) {
    if (n > remaining()) return false;
    const std::uint64_t in_buffer = buf_len_ - buf_pos_;
    if (n <= in_buffer) {
      buf_pos_ += n;
    } else {
      buf_pos_ = buf_len_ = 0;
      file_pos_ = pos_ + n;
    }
    pos_ += n;
    return true;
  }

  int error() const { return error_; }

 private:
  // pread at file_pos_ leaves the descriptor's own offset untouched. An EINTR is retried; end of
  // file returns false with error_ 0, and any other failure keeps errno for the caller's message.
  bool fill() {
    buf_pos_ = buf_len_ = 0;
    for (;;) {
      ssize_t n = ::pread(fd_, buf_.data(), buf_.size(), static_cast<off_t>(file_pos_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : 0;
        return false;
      }
      buf_len_ = static_cast<std::size_t>(n);
      file_pos_ += buf_len_;
      return true;
    }
  }

  int fd_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;       // of the next byte handed out
  std::uint64_t file_pos_ = 0;  // of the byte after the buffer
  // Buffer of 64 KiB.
  std::vector<char> buf_ = std::vector<char>(1 << 16);
  std::size_t buf_pos_ = 0, buf_len_ = 0;
  int error_ = 0;
};

struct Hparams {
  std::int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer;
  std::int32_t n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype;
};

struct Expected {
  std::vector<std::int64_t> ne;  // up to three dimensions, as the loader compares them
  ggml_type type;
};

// The weight type of the file's ftype, only for ftypes the library maps (it aborts on others).
std::optional<ggml_type> weight_type(std::int32_t ftype) {
  switch (ftype) {
    case GGML_FTYPE_ALL_F32:
    case GGML_FTYPE_MOSTLY_F16:
    case GGML_FTYPE_MOSTLY_Q4_0:
    case GGML_FTYPE_MOSTLY_Q4_1:
    case GGML_FTYPE_MOSTLY_Q8_0:
    case GGML_FTYPE_MOSTLY_Q5_0:
    case GGML_FTYPE_MOSTLY_Q5_1:
    case GGML_FTYPE_MOSTLY_Q2_K:
    case GGML_FTYPE_MOSTLY_Q3_K:
    case GGML_FTYPE_MOSTLY_Q4_K:
    case GGML_FTYPE_MOSTLY_Q5_K:
    case GGML_FTYPE_MOSTLY_Q6_K:
    case GGML_FTYPE_MOSTLY_IQ2_XXS:
    case GGML_FTYPE_MOSTLY_IQ2_XS:
    case GGML_FTYPE_MOSTLY_IQ3_XXS:
    case GGML_FTYPE_MOSTLY_IQ1_S:
    case GGML_FTYPE_MOSTLY_IQ4_NL:
    case GGML_FTYPE_MOSTLY_IQ3_S:
    case GGML_FTYPE_MOSTLY_IQ2_S:
    case GGML_FTYPE_MOSTLY_IQ4_XS:
    case GGML_FTYPE_MOSTLY_IQ1_M:
    case GGML_FTYPE_MOSTLY_BF16:
    case GGML_FTYPE_MOSTLY_MXFP4:
    case GGML_FTYPE_MOSTLY_NVFP4:
    case GGML_FTYPE_MOSTLY_Q1_0:
      return ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(ftype));
    default:
      return std::nullopt;
  }
}

// Every tensor the loader creates for these dimensions, by name, with the shape and type it
// gives each.
std::map<std::string, Expected> expected_tensors(const Hparams& h, ggml_type wtype) {
  // Convolution weights are F16 unless the whole model is F32, whatever the quantisation.
  const ggml_type vtype = wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
  const std::int64_t as = h.n_audio_state, ts = h.n_text_state;
  std::map<std::string, Expected> t;
  auto add = [&](std::string name, std::vector<std::int64_t> ne, ggml_type type) {
    t.emplace(std::move(name), Expected{std::move(ne), type});
  };
  add("encoder.positional_embedding", {as, h.n_audio_ctx}, GGML_TYPE_F32);
  add("encoder.conv1.weight", {3, h.n_mels, as}, vtype);
  add("encoder.conv1.bias", {1, as}, GGML_TYPE_F32);
  add("encoder.conv2.weight", {3, as, as}, vtype);
  add("encoder.conv2.bias", {1, as}, GGML_TYPE_F32);
  add("encoder.ln_post.weight", {as}, GGML_TYPE_F32);
  add("encoder.ln_post.bias", {as}, GGML_TYPE_F32);
  // The feed-forward part has a fourfold hidden width: at width 384, mlp.0.weight is {384, 1536}.
  auto block = [&](const std::string& p, std::int64_t s) {
    add(p + "mlp_ln.weight", {s}, GGML_TYPE_F32);
    add(p + "mlp_ln.bias", {s}, GGML_TYPE_F32);
    add(p + "mlp.0.weight", {s, 4 * s}, wtype);
    add(p + "mlp.0.bias", {4 * s}, GGML_TYPE_F32);
    add(p + "mlp.2.weight", {4 * s, s}, wtype);
    add(p + "mlp.2.bias", {s}, GGML_TYPE_F32);
  };
  // The key projection has no bias, so a key.bias in a file is refused as an unknown tensor.
  auto attention = [&](const std::string& p, std::int64_t s) {
    add(p + "_ln.weight", {s}, GGML_TYPE_F32);
    add(p + "_ln.bias", {s}, GGML_TYPE_F32);
    add(p + ".query.weight", {s, s}, wtype);
    add(p + ".query.bias", {s}, GGML_TYPE_F32);
    add(p + ".key.weight", {s, s}, wtype);
    add(p + ".value.weight", {s, s}, wtype);
    add(p + ".value.bias", {s}, GGML_TYPE_F32);
    add(p + ".out.weight", {s, s}, wtype);
    add(p + ".out.bias", {s}, GGML_TYPE_F32);
  };
  for (int l = 0; l < h.n_audio_layer; ++l) {
    const std::string p = "encoder.blocks." + std::to_string(l) + ".";
    block(p, as);
    attention(p + "attn", as);
  }
  add("decoder.positional_embedding", {ts, h.n_text_ctx}, GGML_TYPE_F32);
  add("decoder.token_embedding.weight", {ts, h.n_vocab}, wtype);
  add("decoder.ln.weight", {ts}, GGML_TYPE_F32);
  add("decoder.ln.bias", {ts}, GGML_TYPE_F32);
  for (int l = 0; l < h.n_text_layer; ++l) {
    const std::string p = "decoder.blocks." + std::to_string(l) + ".";
    block(p, ts);
    attention(p + "attn", ts);
    attention(p + "cross_attn", ts);
  }
  return t;
}

// Bytes of a tensor of this shape and type, as the library lays it out.
std::uint64_t tensor_bytes(const Expected& e) {
  // The row size of the first dimension, which for quantised types counts whole blocks, times the
  // product of the rest. For example, F16 {384, 1536} gives 768 bytes × 1536 rows.
  std::uint64_t rows = 1;
  for (std::size_t i = 1; i < e.ne.size(); ++i) rows *= static_cast<std::uint64_t>(e.ne[i]);
  return ggml_row_size(e.type, e.ne[0]) * rows;
}

// Returns empty text when every field fits, and sets wtype along the way; the caller uses wtype
// only in that case.
std::string check_hparams(const Hparams& h, std::optional<ggml_type>& wtype) {
  const std::int32_t max_vocab = kVocabBeforeLanguages + whisper_lang_max_id() + 1;
  if (h.n_vocab < kEnglishVocab || h.n_vocab > max_vocab) {
    return "vocabulary size " + std::to_string(h.n_vocab) + " is not a Whisper vocabulary's";
  }
  if (h.n_audio_ctx != kAudioCtx) return "audio context " + std::to_string(h.n_audio_ctx) + " is not 1500";
  if (h.n_text_ctx != kTextCtx) return "text context " + std::to_string(h.n_text_ctx) + " is not 448";
  if (h.n_audio_state <= 0 || h.n_text_state <= 0) return "a width is not positive";
  if (h.n_audio_state != h.n_text_state) {
    return "audio width " + std::to_string(h.n_audio_state) + " differs from text width " +
           std::to_string(h.n_text_state);
  }
  if (h.n_audio_head <= 0 || h.n_audio_state % h.n_audio_head != 0) return "audio heads do not divide the width";
  if (h.n_text_head <= 0 || h.n_text_state % h.n_text_head != 0) return "text heads do not divide the width";
  if (h.n_audio_layer <= 0 || h.n_text_layer <= 0) return "a layer count is not positive";
  if (h.n_mels <= 0 || h.n_mels > kMaxMels) return "mel band count " + std::to_string(h.n_mels) + " out of range";
  // The remainder by GGML_QNT_VERSION_FACTOR drops the quantisation version folded into ftype; the
  // message reports the unreduced value.
  wtype = weight_type(h.ftype % GGML_QNT_VERSION_FACTOR);
  if (!wtype) return "unknown weight type " + std::to_string(h.ftype);
  // Rows of quantised weights are whole blocks.
  if (h.n_text_state % ggml_blck_size(*wtype) != 0) return "width is not a whole number of weight blocks";
  return {};
}

}  // namespace

std::string whisper_model_problem(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_error_text(errno);
  Reader r(fd, static_cast<std::uint64_t>(st.st_size));
  // Turns a failed read into "<section>: <OS text>", or "<section> is cut short" at end of file.
  auto io = [&](const char* what) {
    return std::string(what) + (r.error() ? ": " + os_error_text(r.error()) : " is cut short");
  };

  std::uint32_t magic = 0;
  if (!r.u32(magic)) return io("header");
  if (magic != kMagic) return "not a ggml file";
  Hparams h;
  // The eleven fields are read in the order the file stores them.
  for (std::int32_t* f : {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer,
                          &h.n_text_ctx, &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype}) {
    if (!r.i32(*f)) return io("header");
  }
  std::optional<ggml_type> wtype;
  if (auto p = check_hparams(h, wtype); !p.empty()) return p;
  // Each layer brings fifteen or twenty-four tensors, each with a header of sixteen bytes at
  // least: a count the file cannot hold is refused before anything is sized by it.
  if ((15 * static_cast<std::uint64_t>(h.n_audio_layer) + 24 * static_cast<std::uint64_t>(h.n_text_layer)) * 16 >
      r.remaining()) {
    return "more layers than the file can hold";
  }

  std::int32_t n_mel = 0, n_fft = 0;
  if (!r.i32(n_mel) || !r.i32(n_fft)) return io("mel filters");
  if (n_mel != h.n_mels) return "mel filters for " + std::to_string(n_mel) + " bands, not " + std::to_string(h.n_mels);
  if (n_fft != kFftBins) return "mel filters over " + std::to_string(n_fft) + " bins, not 201";
  // n_mel ≤ 512 and n_fft = 201 already hold here, so this is at most 102912 floats.
  std::vector<float> filters(static_cast<std::size_t>(n_mel) * static_cast<std::size_t>(n_fft));
  if (!r.bytes(filters.data(), filters.size() * sizeof(float))) return io("mel filters");
  for (float f : filters) {
    if (!std::isfinite(f)) return "a mel filter weight is not finite";
  }

  std::int32_t n_tokens = 0;
  if (!r.i32(n_tokens)) return io("vocabulary");
  // A negative count, or more entries than the vocabulary size, is refused before the loop.
  if (n_tokens < 0 || n_tokens > h.n_vocab) {
    return "vocabulary lists " + std::to_string(n_tokens) + " tokens for a size of " + std::to_string(h.n_vocab);
  }
  for (std::int32_t i = 0; i < n_tokens; ++i) {
    std::uint32_t len = 0;
    // Each token is a 32-bit length followed by that many bytes, which are skipped unread; skip
    // refuses a length past the end.
    if (!r.u32(len) || !r.skip(len)) return io("vocabulary");
  }

  auto expected = expected_tensors(h, *wtype);
  std::set<std::string> seen;
  // The loader stops where fewer bytes are left than a tensor header's first three numbers.
  while (r.remaining() >= 3 * sizeof(std::int32_t)) {
    std::int32_t n_dims = 0, name_len = 0, ttype = 0;
    if (!r.i32(n_dims) || !r.i32(name_len) || !r.i32(ttype)) return io("tensor table");
    if (n_dims < 1 || n_dims > 4) return "a tensor has " + std::to_string(n_dims) + " dimensions";
    if (name_len < 1 || name_len > kMaxTensorName) return "a tensor name is " + std::to_string(name_len) + " bytes long";
    if (ttype < 0 || ttype >= GGML_TYPE_COUNT) return "a tensor has unknown type " + std::to_string(ttype);
    // Dimensions beyond n_dims stay 1, matching the padding of the expected shape below.
    std::int64_t ne[4] = {1, 1, 1, 1};
    std::int64_t elements = 1;
    for (int i = 0; i < n_dims; ++i) {
      std::int32_t d = 0;
      if (!r.i32(d)) return io("tensor table");
      if (d <= 0) return "a tensor dimension is not positive";
      ne[i] = d;
      // Checking after each multiply keeps the 64-bit product from overflowing, since each factor
      // is below 2^31.
      elements *= d;
      // The loader counts elements in 32 bits.
      if (elements > INT32_MAX) return "a tensor has too many elements";
    }
    std::string name(static_cast<std::size_t>(name_len), '\0');
    if (!r.bytes(name.data(), name.size())) return io("tensor table");
    auto it = expected.find(name);
    if (it == expected.end()) return "unknown tensor '" + name + "'";
    // A second tensor with the same name is refused rather than overwriting the first.
    if (!seen.insert(name).second) return "tensor '" + name + "' appears twice";
    const Expected& e = it->second;
    // Expected shapes are padded to three dimensions with 1s, so a fourth dimension shows only
    // through the element count. For example, {384} matches a file's {384, 1, 1, 1} but not {384,
    // 1, 1, 2}.
    std::int64_t want[3] = {1, 1, 1};
    std::int64_t want_elements = 1;
    for (std::size_t i = 0; i < e.ne.size(); ++i) {
      want[i] = e.ne[i];
      want_elements *= e.ne[i];
    }
    if (elements != want_elements || ne[0] != want[0] || ne[1] != want[1] || ne[2] != want[2]) {
      return "tensor '" + name + "' has the wrong shape";
    }
    const std::uint64_t bytes = tensor_bytes(e);
    // The bytes the file's own type implies for these elements, divided by the expected type's
    // block size. This must equal the expected layout before exactly that many bytes are skipped.
    const std::uint64_t stored = static_cast<std::uint64_t>(elements) * ggml_type_size(static_cast<ggml_type>(ttype)) /
                                 static_cast<std::uint64_t>(ggml_blck_size(e.type));
    if (stored != bytes) return "tensor '" + name + "' has the wrong size";
    if (!r.skip(bytes)) return io("tensor data");
  }
  // Only on a count mismatch does this name a missing tensor: the first one in the map's name
  // order.
  if (seen.size() != expected.size()) {
    for (const auto& [name, e] : expected) {
      if (!seen.count(name)) return "tensor '" + name + "' is missing";
    }
  }
  return {};
}

ModelFileCheck check_model_file(const char* path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path, &st) != 0) return {ModelFileVerdict::Unusable, os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return {ModelFileVerdict::NotRegular, "not a regular file"};
  // A file swapped for a FIFO since the look must not block the open either.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {ModelFileVerdict::Unusable, os_error_text(errno)};
  struct stat opened;
  // Re-checked on the open descriptor, since the path may name something else by now; the
  // descriptor is closed on every path out.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return {ModelFileVerdict::NotRegular, "not a regular file"};
  }
  std::string problem = whisper_model_problem(fd);
  ::close(fd);
  if (!problem.empty()) return {ModelFileVerdict::Unusable, problem};
  // Returns a default ModelFileCheck when no problem was found.
  return {};
}

}  // namespace vz::engine
