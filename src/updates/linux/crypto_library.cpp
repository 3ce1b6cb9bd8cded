#include "updates/linux/crypto_library.hpp"

#include "updates/linux/shared_library.hpp"

namespace pelk {
namespace {

// The soname of OpenSSL 3's libcrypto, the one Debian's libcurl is built on.
constexpr const char* kCryptoSoname = "libcrypto.so.3";

Result<CryptoLibrary> load_crypto() {
  auto library = SharedLibrary::open(kCryptoSoname);
  if (!library) return std::move(library).take_error();
  CryptoLibrary crypto{};
  PELK_TRY_STATUS(library->bind("EVP_sha256", crypto.sha256));
  PELK_TRY_STATUS(library->bind("EVP_MD_CTX_new", crypto.md_ctx_new));
  PELK_TRY_STATUS(library->bind("EVP_MD_CTX_free", crypto.md_ctx_free));
  PELK_TRY_STATUS(library->bind("EVP_DigestInit_ex", crypto.digest_init));
  PELK_TRY_STATUS(library->bind("EVP_DigestUpdate", crypto.digest_update));
  PELK_TRY_STATUS(library->bind("EVP_DigestFinal_ex", crypto.digest_final));
  return crypto;
}

}  // namespace

Result<const CryptoLibrary*> crypto_library() {
  // LIBRARY: a function-local static is initialised once; concurrent first callers wait.
  static const Result<CryptoLibrary> LIBRARY = load_crypto();
  if (!LIBRARY) return fail(LIBRARY.error());
  return &*LIBRARY;
}

}  // namespace pelk
