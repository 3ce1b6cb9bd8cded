// The digests a download makes while its body arrives, against libsodium's one-shot digests of
// the same bytes, however the body is cut into pieces (within a block, across blocks, past the
// threads' queue).

#include "updates/update_download_digests.hpp"

#include <sodium.h>

#include <random>

#include <gtest/gtest.h>

namespace pelk {
namespace {

Blake2b512Digest blake2b512(ByteView bytes) {
  Blake2b512Digest digest{};
  crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
  return digest;
}

Bytes random_bytes(std::size_t size) {
  std::mt19937 random(11);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

TEST(PackageDigests, EqualOneShotDigestsWhateverThePieces) {
  ASSERT_GE(sodium_init(), 0);
  struct Case {
    std::size_t size;
    std::size_t piece;
  };
  // Empty; one piece; pieces that do not divide a block; ten blocks and more (the threads'
  // queue fills and the download waits for it).
  for (const Case& c : {Case{0, 1}, Case{3, 3}, Case{(1 << 20) + 5, 65536}, Case{10 * (1 << 20) + 7, 16381},
                        Case{(1 << 20), 1 << 20}}) {
    const Bytes body = random_bytes(c.size);
    auto digests = PackageDigests::start(true);
    ASSERT_TRUE(digests) << digests.error();
    for (std::size_t at = 0; at < body.size(); at += c.piece) {
      (*digests)->add(ByteView(body).subspan(at, std::min(c.piece, body.size() - at)));
    }
    const PackageDigestValues values = (*digests)->finish();
    EXPECT_EQ(values.sha256, sha256(body)) << c.size;
    ASSERT_TRUE(values.blake2b512);
    EXPECT_EQ(*values.blake2b512, blake2b512(body)) << c.size;
  }
}

TEST(PackageDigests, TheSignaturesDigestOnlyWhenAskedAndStoppedMidwayQuietly) {
  const Bytes body = random_bytes(3 * (1 << 20));
  auto digests = PackageDigests::start(false);
  ASSERT_TRUE(digests);
  (*digests)->add(body);
  const PackageDigestValues values = (*digests)->finish();
  EXPECT_EQ(values.sha256, sha256(body));
  EXPECT_FALSE(values.blake2b512);

  auto abandoned = PackageDigests::start(true);  // a cancelled download: never finished
  ASSERT_TRUE(abandoned);
  (*abandoned)->add(body);
  abandoned->reset();
}

}  // namespace
}  // namespace pelk
