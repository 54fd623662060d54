// vz-embed-assets: compresses every file under a folder with Brotli and writes a C++ source that
// holds them as a table (see cmake/VzAssetTable.cmake).
//
//   vz-embed-assets --input DIR [--fallback DIR] --function NAME --output FILE
//
// The output is rewritten only when the set of files or their contents changed since the last
// run (a list of inputs is kept beside it), so running this on every build costs one read of the
// folder and recompiles nothing while the folder stays the same.
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vz/config/asset_table.hpp"

namespace fs = std::filesystem;

namespace {

// Bumped whenever the generated source changes shape, so old outputs are regenerated.
constexpr std::string_view kFormat = "vz-embed-assets 1";

struct Options {
  fs::path input;
  std::optional<fs::path> fallback;
  std::string function;
  fs::path output;
};

struct InputFile {
  std::string path;  // "/assets/x.js"
  std::string bytes;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "vz-embed-assets: %s\n", message.c_str());
  return 1;
}

bool is_identifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// A C++ string literal for arbitrary bytes. Octal escapes always take three digits, so the
// character after one can never be read as part of it; '?' is escaped against trigraphs.
void write_literal(std::ostream& out, std::string_view bytes) {
  static constexpr std::size_t kLine = 100;
  std::size_t column = 0;
  out << '"';
  for (unsigned char c : bytes) {
    if (column >= kLine) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out << esc;
      column += 4;
    }
  }
  out << '"';
}

BrotliEncoderMode mode_for(std::string_view content_type) {
  if (content_type.starts_with("font/")) return BROTLI_MODE_FONT;
  if (content_type.starts_with("text/") || content_type.ends_with("json") ||
      content_type.ends_with("+xml")) {
    return BROTLI_MODE_TEXT;
  }
  return BROTLI_MODE_GENERIC;
}

std::optional<std::string> compress(std::string_view bytes, BrotliEncoderMode mode) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

bool write_atomically(const fs::path& target, const std::string& text) {
  fs::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  return !ec;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string_view v = argv[++i];
    if (a == "--input") o.input = v;
    else if (a == "--fallback") o.fallback = fs::path(v);
    else if (a == "--function") o.function = v;
    else if (a == "--output") o.output = v;
    else return std::nullopt;
  }
  if (o.input.empty() || o.output.empty() || o.function.empty()) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    return fail("usage: vz-embed-assets --input DIR [--fallback DIR] --function NAME --output FILE");
  }
  if (!is_identifier(options->function)) return fail("not a C++ name: " + options->function);

  std::error_code ec;
  fs::path root = options->input;
  if (!fs::is_directory(root, ec)) {
    if (fs::exists(root, ec)) return fail(root.string() + " is not a folder");
    if (!options->fallback || !fs::is_directory(*options->fallback, ec)) {
      return fail("no folder at " + root.string());
    }
    root = *options->fallback;
  }

  std::vector<InputFile> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto bytes = read_file(it->path());
    if (!bytes) return fail("cannot read " + it->path().string());
    files.push_back({"/" + it->path().lexically_relative(root).generic_string(), std::move(*bytes)});
  }
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.path < b.path; });

  std::ostringstream inputs;
  inputs << kFormat << "\nfunction " << options->function << "\nroot " << root.generic_string() << "\n";
  for (const auto& f : files) {
    inputs << f.path << '\t' << f.bytes.size() << '\t' << std::hex << fnv1a(f.bytes) << std::dec << '\n';
  }
  fs::path inputs_path = options->output;
  inputs_path += ".inputs";
  if (fs::exists(options->output, ec)) {
    const auto previous = read_file(inputs_path);
    if (previous && *previous == inputs.str()) return 0;
  }

  std::ostringstream src;
  src << "// Generated by vz-embed-assets from " << root.generic_string() << ". Do not edit.\n"
      << "#include \"vz/config/asset_table.hpp\"\n\n";
  std::size_t raw_total = 0;
  std::size_t packed_total = 0;
  if (!files.empty()) {
    src << "namespace {\n\n";
    std::vector<std::size_t> packed_sizes;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string_view type = vz::config::content_type_for_path(files[i].path);
      const auto packed = compress(files[i].bytes, mode_for(type));
      if (!packed) return fail("cannot compress " + files[i].path);
      src << "// " << files[i].bytes.size() << " bytes before compression\n"
          << "constexpr char kAsset" << i << "[] =\n    ";
      write_literal(src, *packed);
      src << ";\n\n";
      packed_sizes.push_back(packed->size());
      raw_total += files[i].bytes.size();
      packed_total += packed->size();
    }
    src << "constexpr vz::config::EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      src << "    {";
      write_literal(src, files[i].path);
      src << ", \"" << vz::config::content_type_for_path(files[i].path) << "\", {kAsset" << i << ", "
          << packed_sizes[i] << "}, " << files[i].bytes.size() << "},\n";
    }
    src << "};\n\n}  // namespace\n\n";
  }
  src << "namespace vz::config {\n\nstd::span<const EmbeddedAsset> " << options->function << "() {\n"
      << (files.empty() ? "  return {};\n" : "  return kAssets;\n") << "}\n\n}  // namespace vz::config\n";

  if (!options->output.parent_path().empty()) fs::create_directories(options->output.parent_path(), ec);
  if (!write_atomically(options->output, src.str())) return fail("cannot write " + options->output.string());
  if (!write_atomically(inputs_path, inputs.str())) return fail("cannot write " + inputs_path.string());
  std::printf("vz-embed-assets: %zu files from %s, %zu bytes compressed to %zu\n", files.size(),
              root.generic_string().c_str(), raw_total, packed_total);
  return 0;
}
