#pragma once
// The libcrypto digest functions a download hashes its package with, from the library opened
// on first use (see shared_library.hpp). libcurl is built on this library, so it is already
// in the process by the time a download runs; its SHA-256 uses the processor's SHA
// instructions where there are any, several times faster than libsodium's portable code.
// Types come from libcrypto's own header.

#include <openssl/evp.h>

#include "common/result.hpp"

namespace pelk {

struct CryptoLibrary {
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_MD_CTX_new) md_ctx_new;
  decltype(&::EVP_MD_CTX_free) md_ctx_free;
  decltype(&::EVP_DigestInit_ex) digest_init;
  decltype(&::EVP_DigestUpdate) digest_update;
  decltype(&::EVP_DigestFinal_ex) digest_final;
};

/// libcrypto, opened by the first call; later calls answer the same (also the same loader
/// message when it cannot be opened).
Result<const CryptoLibrary*> crypto_library();

}  // namespace pelk
