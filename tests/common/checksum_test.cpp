/*
 * Compares the CRC-32 and SHA-256 helpers with known check values, in single calls and through the
 * Crc32 and Sha256 objects, which carry state from one update to the next so that splitting the
 * input must not change the result.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/crc32.hpp"
#include "common/sha256.hpp"

namespace pelk {
namespace {

TEST(CommonCrc32, MatchesKnownVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "00000000"},
      {"123456789", "CBF43926"},
      {"The quick brown fox jumps over the lazy dog", "414FA339"},
      {std::string(4, '\xFF'), "FFFFFFFF"},
      {std::string(1, '\0'), "D202EF8D"},
  };
  for (const auto& [data, crc] : cases) EXPECT_EQ(crc32_hex(as_bytes(data)), crc) << data;
  EXPECT_EQ(crc32(as_bytes("123456789")), 0xCBF43926u);
  // Short values are padded with zeros to eight digits.
  EXPECT_EQ(crc32_text(0x1234), "00001234");
}

TEST(CommonCrc32, PiecesGiveTheSameValue) {
  Crc32 crc;
  crc.update(as_bytes("1234"));
  // An empty piece must leave the running value untouched.
  crc.update(as_bytes(""));
  crc.update(as_bytes("56789"));
  EXPECT_EQ(crc.hex(), "CBF43926");
}

TEST(CommonSha256, MatchesKnownVectors) {
  EXPECT_EQ(sha256_hex(as_bytes("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(CommonSha256, StreamsAMillionBytes) {
  Sha256 hash;
  // A chunk of 1000 bytes is 15 SHA-256 blocks of 64 and 40 bytes over, so updates also start and
  // end inside a block.
  const std::string chunk(1000, 'a');
  for (int i = 0; i < 1000; ++i) hash.update(as_bytes(chunk));
  EXPECT_EQ(hash.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  const Sha256Digest digest = sha256(as_bytes("abc"));
  EXPECT_EQ(digest[0], 0xBA);
  EXPECT_EQ(digest[31], 0xAD);
}

}  // namespace
}  // namespace pelk
