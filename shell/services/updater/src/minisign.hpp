#pragma once
// minisign public keys and signatures, checked with libsodium. Only prehashed signatures
// (algorithm "ED": Ed25519 over the BLAKE2b-512 digest of the file) are accepted, so a package is
// hashed as it streams in and never has to be held whole.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "vz/foundation/result.hpp"

namespace vz::shell::updater {

using KeyId = std::array<unsigned char, 8>;
using Digest = std::array<unsigned char, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  std::array<unsigned char, 2> algorithm{};
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// From the Base64 of a public-key file (an untrusted comment line, then the key line).
Result<PublicKey> parse_public_key(std::string_view file_base64);
// From the text of a signature file.
Result<Signature> parse_signature(std::string_view file_text);
// From the Base64 of a signature file's text, the form the update manifest carries.
Result<Signature> parse_signature_base64(std::string_view file_base64);

// Accepts a prehashed signature by `key` whose trusted comment is intact and whose signature
// covers `digest`, the BLAKE2b-512 of the file.
Status verify_prehashed(const PublicKey& key, const Signature& sig, const Digest& digest);

// A key id as minisign prints it: the little-endian number in upper-case hexadecimal.
std::string key_id_text(const KeyId& id);

// BLAKE2b with a 64-byte digest, fed piece by piece.
class Blake2b512 {
 public:
  Blake2b512();
  void update(std::string_view piece);
  Digest finish();

 private:
  crypto_generichash_state state_;
};

inline constexpr char kNotBase64Text[] = "not Base64";
inline constexpr char kNotPublicKeyText[] = "not a minisign public-key file";
inline constexpr char kNotEd25519KeyText[] = "not an Ed25519 key";
inline constexpr char kNotSignatureText[] = "not a minisign signature";
inline constexpr char kLegacySignatureText[] =
    "legacy signature over the whole file; only prehashed signatures are accepted";
inline constexpr char kUnknownAlgorithmText[] = "unknown signature algorithm";
inline constexpr char kPackageMismatchText[] = "the signature does not match the package";
inline constexpr char kTrustedCommentMismatchText[] = "the trusted comment does not match its signature";
// "signed with key 7ED43661FF1BE7E0, not with the update key D93B7CB405365383"
std::string key_id_mismatch_text(const KeyId& signed_with, const KeyId& expected);

}  // namespace vz::shell::updater
