/*
 * Hashes with OpenSSL's EVP interface, either piece by piece through a context the object owns or
 * in one call for bytes already in memory. The hexadecimal form is built on the one-call hash.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/ascii.h"
#include "base/encoding.h"

namespace qo {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  // If this throws, the already built impl_ is still destroyed and frees the context.
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, d.data(), &len);
  // Finalising ends the context's use, so it is initialised again for the next update.
  EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
  return d;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest d{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

std::string sha256_hex_of(std::string_view bytes) {
  const auto d = sha256(bytes);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

bool is_sha256_hex(std::string_view text) { return is_hex_text(text, 2 * std::tuple_size_v<Sha256Digest>); }

}  // namespace qo
