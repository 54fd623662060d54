/*
 * Parses minisign public-key and signature files into fixed-size byte arrays and verifies
 * prehashed Ed25519 signatures with libsodium. Both parsers split the decoded text into lines,
 * check the comment prefixes, Base64-decode the payload lines and copy fields at fixed offsets:
 * two algorithm bytes, eight key-id bytes, then the key or signature. verify_prehashed checks the
 * algorithm and the key id, then the signature over a BLAKE2b-512 digest made by Blake2b512, then
 * the global signature over the signature plus its trusted comment. libsodium is initialised once,
 * through sodium_ready, which the decoder, the verifier and the hash constructor call.
 */
#include "minisign.hpp"

#include <cstring>
#include <mutex>
#include <vector>

#include "vz/foundation/fatal.hpp"

namespace vz::shell::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// call_once makes concurrent first callers wait for a single sodium_init; a failure is fatal
// through VZ_CHECK instead of being returned.
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] { VZ_CHECK(sodium_init() >= 0, "libsodium could not be initialised"); });
}

// Strict Base64 with padding; `ignore` lists characters skipped anywhere (line breaks of an
// outer encoding).
Result<std::vector<unsigned char>> base64_decode(std::string_view text, const char* ignore) {
  sodium_ready();
  // Four Base64 characters give at most three bytes, plus slack for input that is not a multiple
  // of four: a 56-character key line gets room for 45 bytes, enough for its 42.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // The decoder stops at the first character it cannot use and reports where through `end`;
  // requiring `end` to reach the input's end turns a partial decode into an error.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return err(kNotBase64Text);
  }
  out.resize(len);
  return out;
}

// Lines without their "\n" or "\r\n"; a final line break ends the last line, it starts none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Dropping the CR lets CRLF files parse exactly like LF files.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A trailing "\n" leaves `text` empty and ends the loop, so "a\nb\n" gives two lines, not
    // three.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// substr clamps to the string's length, so a string shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Copies exactly N bytes; every caller has already checked that the decoded size covers the offset
// plus N.
template <std::size_t N>
void take(std::array<unsigned char, N>& to, const unsigned char* from) {
  std::memcpy(to.data(), from, N);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_base64) {
  // Spaces and line breaks are skipped so that a wrapped Base64 value still decodes.
  auto file = base64_decode(file_base64, " \r\n");
  if (!file) return err(kNotPublicKeyText);
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = split_lines(text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix)) return err(kNotPublicKeyText);
  auto raw = base64_decode(lines[1], nullptr);
  // 42 bytes: the algorithm "Ed", the 8-byte key id (bytes 2 to 9) and the 32-byte Ed25519 key
  // (bytes 10 to 41).
  if (!raw || raw->size() != 2 + 8 + 32) return err(kNotPublicKeyText);
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return err(kNotEd25519KeyText);
  PublicKey key;
  take(key.key_id, raw->data() + 2);
  take(key.key, raw->data() + 10);
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = split_lines(file_text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) || !starts_with(lines[2], kTrustedPrefix)) {
    return err(kNotSignatureText);
  }
  auto raw = base64_decode(lines[1], nullptr);
  // 74 bytes: 2 of algorithm, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 2 + 8 + 64) return err(kNotSignatureText);
  auto global = base64_decode(lines[3], nullptr);
  if (!global || global->size() != 64) return err(kNotSignatureText);
  Signature sig;
  take(sig.algorithm, raw->data());
  take(sig.key_id, raw->data() + 2);
  take(sig.signature, raw->data() + 10);
  // Kept byte for byte, since the global signature is checked over exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  take(sig.global_signature, global->data());
  return sig;
}

Result<Signature> parse_signature_base64(std::string_view file_base64) {
  auto file = base64_decode(file_base64, " \r\n");
  if (!file) return err(kNotSignatureText);
  return parse_signature(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Status verify_prehashed(const PublicKey& key, const Signature& sig, const Digest& digest) {
  sodium_ready();
  // "Ed" marks a legacy signature over the whole file and gets its own message; only "ED" gets
  // past these three checks.
  if (sig.algorithm[0] != 'E') return err(kUnknownAlgorithmText);
  if (sig.algorithm[1] == 'd') return err(kLegacySignatureText);
  if (sig.algorithm[1] != 'D') return err(kUnknownAlgorithmText);
  // Comparing key ids before any cryptography gives a message that names both ids when another key
  // signed.
  if (sig.key_id != key.key_id) return err(key_id_mismatch_text(sig.key_id, key.key_id));
  // The Ed25519 signature covers the 64-byte digest, not the file, which is what lets the package
  // be hashed while it streams.
  if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
    return err(kPackageMismatchText);
  }
  // The global signature binds the trusted comment to this signature.
  std::vector<unsigned char> signed_text(sig.signature.begin(), sig.signature.end());
  signed_text.insert(signed_text.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_text.data(), signed_text.size(),
                                  key.key.data()) != 0) {
    return err(kTrustedCommentMismatchText);
  }
  return {};
}

std::string key_id_text(const KeyId& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Bytes are printed from last to first, so the little-endian id reads as one number: an id whose
  // first byte is 01 and the rest 00 gives "0000000000000001", trimmed to "1".
  for (std::size_t i = id.size(); i-- > 0;) {
    out += hex[id[i] >> 4];
    out += hex[id[i] & 15];
  }
  // minisign prints the number without leading zeros.
  const std::size_t first = out.find_first_not_of('0');
  // An all-zero id would trim to nothing, so it prints as "0".
  return first == std::string::npos ? "0" : out.substr(first);
}

std::string key_id_mismatch_text(const KeyId& signed_with, const KeyId& expected) {
  return "signed with key " + key_id_text(signed_with) + ", not with the update key " + key_id_text(expected);
}

Blake2b512::Blake2b512() {
  sodium_ready();
  // No key; the output length of 64 fixed here must match the Digest size that finish writes.
  crypto_generichash_init(&state_, nullptr, 0, 64);
}

void Blake2b512::update(std::string_view piece) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

Digest Blake2b512::finish() {
  Digest d{};
  crypto_generichash_final(&state_, d.data(), d.size());
  return d;
}

}  // namespace vz::shell::updater
