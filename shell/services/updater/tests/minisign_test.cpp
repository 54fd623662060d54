// minisign keys and signatures made by the minisign tool itself, read and checked by ours.
#include "minisign.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_support.hpp"
#include "vz/config/app_config.hpp"

namespace vz::shell::updater {
namespace {

using namespace testing;

// Hashes the whole string in one update; the tests compare this with the digest that
// verify_prehashed checks, since a prehashed minisign signature covers the BLAKE2b-512 digest of
// the file rather than its bytes.
Digest digest_of(std::string_view bytes) {
  Blake2b512 h;
  h.update(bytes);
  return h.finish();
}

// Splits on '\n' and drops it; a trailing newline adds no empty last entry, so a four-line
// signature file gives four entries, while "a\n\nb" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Every line gets a '\n', the last included, so join_lines(lines_of(t)) gives back t whenever t
// ends with a newline.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The signature line's raw bytes (algorithm, key id, signature) rewritten by `edit`.
std::string edit_signature_line(const std::string& sig_text, const std::function<void(std::string&)>& edit) {
  auto lines = lines_of(sig_text);
  std::string raw = unbase64(lines.at(1));
  edit(raw);
  lines[1] = base64(raw);
  return join_lines(lines);
}

// Each test gets a fresh temporary folder, two key pairs made by the minisign tool, and two
// 100000-byte files whose contents differ by seed.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key = make_key(dir.path(), "update");
    other_key = make_key(dir.path(), "other");
    package = pattern_bytes(100000, 1);
    package_file = dir.path() / "package";
    write_file(package_file, package);
    other_file = dir.path() / "other-package";
    write_file(other_file, pattern_bytes(100000, 2));
  }

  // Parses the fixture's public key on every call and verifies against the digest of `package`, so
  // a signature made by another key or over other bytes fails here; a signature text that does not
  // parse returns its own error instead.
  Status check(const std::string& sig_text) {
    auto pk = parse_public_key(key.public_base64);
    EXPECT_TRUE(pk.ok());
    auto sig = parse_signature(sig_text);
    if (!sig) return std::move(sig).take_error();
    return verify_prehashed(*pk, *sig, digest_of(package));
  }

  TempDir dir;
  TestKey key, other_key;
  std::string package;
  fs::path package_file, other_file;
};

TEST_F(MinisignTest, AcceptsTheToolsOwnSignature) {
  auto pk = parse_public_key(key.public_base64);
  ASSERT_TRUE(pk.ok()) << pk.error();
  EXPECT_EQ(key_id_text(pk->key_id), key.id);

  // sign's default trusted comment is the one the parsed signature is expected to carry below.
  const std::string sig_text = sign(key, package_file);
  auto status = check(sig_text);
  EXPECT_TRUE(status.ok()) << status.error();

  // The manifest's form: the Base64 of the whole file.
  auto sig = parse_signature_base64(base64(sig_text));
  ASSERT_TRUE(sig.ok()) << sig.error();
  EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:package");
  EXPECT_TRUE(verify_prehashed(*pk, *sig, digest_of(package)).ok());

  // Line ends written the Windows way are still the same file.
  std::string crlf;
  // Every line now ends in "\r\n"; the parser must drop each '\r' for the signature to verify.
  for (const auto& l : lines_of(sig_text)) crlf += l + "\r\n";
  status = check(crlf);
  EXPECT_TRUE(status.ok()) << status.error();
}

TEST_F(MinisignTest, DigestIsBlake2b512OfTheWholeStream) {
  // b2sum (coreutils) is BLAKE2b-512.
  auto run = run_program({"b2sum", package_file.string()});
  ASSERT_EQ(run.exit_code, 0);
  Blake2b512 h;
  // Feeds the hash in 7001-byte pieces, 14 whole ones and a last one of 1986 bytes, so the digest
  // must be the same however the stream is split.
  for (std::size_t at = 0; at < package.size(); at += 7001) h.update(std::string_view(package).substr(at, 7001));
  const Digest d = h.finish();
  std::string hex;
  for (unsigned char c : d) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  // b2sum prints the 64-byte digest as 128 hex digits followed by the file name, so only the first
  // 128 characters are compared.
  EXPECT_EQ(run.out.substr(0, 128), hex);
  EXPECT_EQ(digest_of(package), d);
}

// Each case builds one signature text and names the exact error it must give; the good signature
// is checked first, so any failure below comes from the edit alone.
TEST_F(MinisignTest, RejectsEverySignatureThatIsNotThisKeysOverTheseBytes) {
  const std::string good = sign(key, package_file);
  auto pk = parse_public_key(key.public_base64).value();
  auto other_pk = parse_public_key(other_key.public_base64).value();
  struct Case {
    const char* what;
    std::function<std::string()> make;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"legacy signature over the whole file", [&] { return sign(key, package_file, /*legacy=*/true); },
       kLegacySignatureText},
      {"signed by another key", [&] { return sign(other_key, package_file); },
       key_id_mismatch_text(other_pk.key_id, pk.key_id)},
      {"another key's signature under this key's id",
       [&] {
         // The key id starts at offset 2, after the two algorithm bytes; copying this key's id in
         // makes the other key's signature claim this key, so the id check passes and only the
         // signature check can refuse it.
         return edit_signature_line(sign(other_key, package_file),
                                    [&](std::string& raw) { std::copy(pk.key_id.begin(), pk.key_id.end(), raw.begin() + 2); });
       },
       kPackageMismatchText},
      {"signature of other bytes", [&] { return sign(key, other_file); }, kPackageMismatchText},
      {"one bit of the signature flipped",
       [&] { return edit_signature_line(good, [](std::string& raw) { raw[40] = static_cast<char>(raw[40] ^ 0x01); }); },
       kPackageMismatchText},
      {"unknown algorithm", [&] { return edit_signature_line(good, [](std::string& raw) { raw[1] = 'X'; }); },
       kUnknownAlgorithmText},
      {"algorithm of another family", [&] { return edit_signature_line(good, [](std::string& raw) { raw[0] = 'R'; }); },
       kUnknownAlgorithmText},
      {"trusted comment changed",
       [&] {
         auto lines = lines_of(good);
         lines.at(2) = "trusted comment: timestamp:2 file:package";
         return join_lines(lines);
       },
       kTrustedCommentMismatchText},
      {"global signature of another signature",
       [&] {
         auto lines = lines_of(good);
         lines.at(3) = lines_of(sign(key, other_file, false, "timestamp:1 file:package")).at(3);
         return join_lines(lines);
       },
       kTrustedCommentMismatchText},
  };
  ASSERT_TRUE(check(good).ok());
  for (const auto& c : cases) {
    auto status = check(c.make());
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error(), c.error) << c.what;
  }
}

TEST_F(MinisignTest, MalformedSignatureFilesAreNotSignatures) {
  const auto good = lines_of(sign(key, package_file));
  // Copies the good lines with line i replaced.
  auto with = [&](std::size_t i, const std::string& line) {
    auto lines = good;
    lines.at(i) = line;
    return join_lines(lines);
  };
  const std::string raw = unbase64(good.at(1));
  // Every case must give the same kNotSignatureText: too few or too many lines, a missing comment
  // prefix, a signature line that is not Base64 or not exactly its length, a 63-byte global
  // signature where 64 are needed, and a space inside the Base64.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"three lines", join_lines({good[0], good[1], good[2]})},
      {"a fifth line", join_lines({good[0], good[1], good[2], good[3], "extra"})},
      {"no untrusted comment", with(0, "signature from minisign secret key")},
      {"no trusted comment prefix", with(2, "timestamp:1 file:package")},
      {"signature line not Base64", with(1, "not base64!")},
      {"signature line one byte short", with(1, base64(raw.substr(0, raw.size() - 1)))},
      {"signature line one byte long", with(1, base64(raw + "x"))},
      {"global signature short", with(3, base64(std::string(63, 'g')))},
      {"signature line with a space", with(1, good[1].substr(0, 10) + " " + good[1].substr(10))},
  };
  for (const auto& [what, text] : cases) {
    auto sig = parse_signature(text);
    ASSERT_FALSE(sig.ok()) << what;
    EXPECT_EQ(sig.error(), kNotSignatureText) << what;
  }
  // In the manifest's form, text that is not Base64 at all gives the same error.
  EXPECT_EQ(parse_signature_base64("%%%").error(), kNotSignatureText);
}

TEST_F(MinisignTest, PublicKeysMustBeMinisignEd25519Keys) {
  // A public-key file has two lines: the untrusted comment, then the Base64 of the algorithm
  // bytes, key id and key.
  const auto pub_lines = lines_of(read_file(key.public_file));
  const std::string raw = unbase64(pub_lines.at(1));
  std::string not_ed = raw;
  // Changes the second algorithm byte, so the key keeps its length and shape but names another
  // algorithm; only this case expects kNotEd25519KeyText.
  not_ed[1] = 'X';
  // parse_public_key takes the Base64 of the whole file, so every case is encoded once more.
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"not Base64", "not base64 at all!", kNotPublicKeyText},
      {"key line only", base64(pub_lines[1] + "\n"), kNotPublicKeyText},
      {"no untrusted comment", base64("minisign public key\n" + pub_lines[1] + "\n"), kNotPublicKeyText},
      {"key one byte short", base64(pub_lines[0] + "\n" + base64(raw.substr(1)) + "\n"), kNotPublicKeyText},
      {"a third line", base64(pub_lines[0] + "\n" + pub_lines[1] + "\nmore\n"), kNotPublicKeyText},
      {"not an Ed25519 key", base64(pub_lines[0] + "\n" + base64(not_ed) + "\n"), kNotEd25519KeyText},
  };
  for (const auto& [what, text, error] : cases) {
    auto pk = parse_public_key(text);
    ASSERT_FALSE(pk.ok()) << what;
    EXPECT_EQ(pk.error(), error) << what;
  }
}

TEST(KeyIdText, IsTheLittleEndianNumberWithoutLeadingZeros) {
  // The bytes are read as a little-endian number and printed as upper-case hex: reversed, the
  // first id reads D9 3B 7C B4 05 36 53 83.
  EXPECT_EQ(key_id_text({0x83, 0x53, 0x36, 0x05, 0xB4, 0x7C, 0x3B, 0xD9}), "D93B7CB405365383");
  // Reversed, this id starts with 03; its leading zero is dropped, leaving 15 digits.
  EXPECT_EQ(key_id_text({0xDA, 0xF0, 0x1A, 0x9C, 0xA6, 0x44, 0xA9, 0x03}), "3A944A69C1AF0DA");
  EXPECT_EQ(key_id_text({0x01, 0, 0, 0, 0, 0, 0, 0}), "1");
}

TEST(ShippedKey, IsAWellFormedMinisignKey) {
  const auto config = config::app_config();
  const std::string b64 = config.plugins.at("updater").at("pubkey").get<std::string>();
  // A comment line of 56 bytes with a 16-digit id, plus a key line of 57 bytes (56 Base64
  // characters for 42 bytes, then a newline), makes 113 bytes, which take 152 Base64 characters; a
  // 15-digit id gives 112 bytes and still 152.
  EXPECT_EQ(b64.size(), 152u);
  auto pk = parse_public_key(b64);
  ASSERT_TRUE(pk.ok()) << pk.error();
  // minisign names the key in the comment line; the id there and in the key must agree.
  EXPECT_NE(unbase64(b64).find("minisign public key " + key_id_text(pk->key_id)), std::string::npos);
}

}  // namespace
}  // namespace vz::shell::updater
