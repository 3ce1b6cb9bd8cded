#pragma once
// The digests of a package, made while its body arrives: the SHA-256 that the manifest gives
// and, for an application package, the BLAKE2b-512 that its updater signature signs (so the
// signature is checked without reading the package back). Each digest runs on a thread of its
// own, fed with blocks of the received bytes, so that hashing overlaps the transfer instead of
// following it; at most a few blocks wait, so memory stays constant whatever the size.
//
// Threads: add() and finish() are called by one thread (the download's); the digest threads
// belong to the object, which stops and joins them when it goes.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "common/sha256.hpp"

namespace pelk {

/// A BLAKE2b digest of 64 bytes, unkeyed.
using Blake2b512Digest = std::array<std::uint8_t, 64>;

struct PackageDigestValues {
  Sha256Digest sha256{};
  std::optional<Blake2b512Digest> blake2b512;  // when it was asked for
};

class PackageDigests {
 public:
  /// Starts the SHA-256 and, when asked, the BLAKE2b-512; the error is the loader's message
  /// when the SHA-256's library cannot be opened.
  static Result<std::unique_ptr<PackageDigests>> start(bool with_blake2b512);

  virtual ~PackageDigests() = default;
  /// Adds the next bytes of the package.
  virtual void add(ByteView bytes) = 0;
  /// Waits for every added byte to be hashed; the digests. Once.
  virtual PackageDigestValues finish() = 0;
};

}  // namespace pelk
