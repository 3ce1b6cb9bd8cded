/*
 * Turns the text of a minisign key or signature into fixed-size arrays and checks signatures with
 * libsodium. Both readers split the text into lines, decode the Base64 ones and demand an exact
 * byte count before they copy slices out. Verification hashes the data, then compares the key ids
 * and the algorithm, and succeeds only when the signature over the digest and the global signature
 * both match.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "common/base64.hpp"
#include "common/text.hpp"

namespace pelk {
namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The views point into `text`, which must outlive them. Blank lines at the end are dropped, those
// in between still count: "a\r\nb\n\n" gives "a" and "b", while "a\n\nb" gives three lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

Result<Bytes> decode_line(std::string_view line) {
  auto bytes = base64_decode(text::trim_white_space(line));
  if (!bytes) return fail(kInvalidEncoding);
  return bytes;
}

}  // namespace

Result<MinisignPublicKey> read_minisign_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  // A single line is the bare key; of two, the first must be the comment and the last is the key.
  if (lines.empty() || lines.size() > 2) return fail(kInvalidEncoding);
  if (lines.size() == 2 && lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) {
    return fail(kInvalidEncoding);
  }
  auto bytes = decode_line(lines.back());
  if (!bytes) return std::move(bytes).take_error();
  // 2 algorithm bytes, 8 of key id and 32 of key make 42, so the index reads and copies below stay
  // in range.
  if (bytes->size() != 42) return fail(kInvalidEncoding);
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("Unsupported signature algorithm");
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> read_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4) return fail(kInvalidEncoding);
  if (lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) return fail(kInvalidEncoding);
  if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) return fail(kInvalidEncoding);
  auto bytes = decode_line(lines[1]);
  if (!bytes) return std::move(bytes).take_error();
  if (bytes->size() != 74) return fail(kInvalidEncoding);
  auto global = decode_line(lines[3]);
  if (!global) return std::move(global).take_error();
  if (global->size() != 64) return fail(kInvalidEncoding);
  MinisignSignature signature;
  // The algorithm is stored unchecked; a legacy "Ed" signature is read without error and refused
  // in verify_minisign_prehashed.
  std::copy_n(bytes->begin(), 2, signature.algorithm.begin());
  std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
  // The prefix is cut off because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, ByteView data) {
  // sodium_init answers 1 when it has already run, so only a negative value is a failure.
  if (sodium_init() < 0) return fail("The signature verification failed");
  MinisignPrehash digest{};
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return verify_minisign_prehashed(key, signature, digest);
}

Status verify_minisign_prehashed(const MinisignPublicKey& key, const MinisignSignature& signature,
                                 const MinisignPrehash& digest) {
  if (signature.key_id != key.key_id) {
    return fail("The signature was created with a different key than the one provided");
  }
  if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D') return fail("Unexpected signature algorithm");
  if (sodium_init() < 0) return fail("The signature verification failed");
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
    return fail("The signature verification failed");
  }
  // Signature bytes first, then the comment: a 10-byte comment makes a 74-byte message. This ties
  // the comment to this one signature.
  Bytes global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return fail("The signature verification failed");
  }
  return ok_status();
}

}  // namespace pelk
