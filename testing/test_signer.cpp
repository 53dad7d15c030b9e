/*
 * Makes or loads P-256 and Ed25519 keys and signs documents with them in the raw form that a
 * verifier expects. A key comes from one of the static factories, which also fill in the raw
 * public key; the key id and the Base64 text are derived from that on demand. Signing a document
 * prefixes it with the build's tag, signs the result with the key's algorithm and wraps the Base64
 * signature in a small JSON object. Ed25519 keys live in a string and go through libsodium, while
 * P-256 keys live in an OpenSSL handle.
 */
#include "testing/test_signer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <cstdio>
#include <stdexcept>

#include "base/encoding.h"
#include "base/sha256.h"
#include "qo_build_config.h"
#include "testing/qo_test_keys.h"

namespace qo::testing {

// Owns the OpenSSL key, so OpenSSL types stay out of the header. Freeing a null key does nothing,
// which covers a failed generation.
struct TestSigner::EvpKey {
  EVP_PKEY* key = nullptr;
  ~EvpKey() { EVP_PKEY_free(key); }
};

namespace {

std::string p256_public_point(EVP_PKEY* key) {
  unsigned char buf[133];
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buf, sizeof buf, &len) != 1 ||
      len != 65) {
    throw std::runtime_error("cannot read the P-256 public point");
  }
  return std::string(reinterpret_cast<char*>(buf), len);
}

// Appends the number as exactly 32 big-endian bytes. A value that needs only 31 bytes gets one
// leading zero, so r and s keep fixed places in the 64-byte signature.
void pad32(std::string& out, const BIGNUM* n) {
  unsigned char buf[32];
  if (BN_bn2binpad(n, buf, 32) != 32) throw std::runtime_error("scalar too large");
  out.append(reinterpret_cast<char*>(buf), 32);
}

}  // namespace

// Defaulted here and not in the header, because unique_ptr can delete an EvpKey only where that
// type is complete.
TestSigner::TestSigner(TestSigner&&) noexcept = default;
TestSigner& TestSigner::operator=(TestSigner&&) noexcept = default;
TestSigner::~TestSigner() = default;

TestSigner TestSigner::generate(Algorithm algorithm) {
  TestSigner s;
  s.algorithm_ = algorithm;
  if (algorithm == Algorithm::Ed25519) {
    // sodium_init returns 1 when the library is already initialized, so only a negative result is
    // a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    s.public_key_.assign(reinterpret_cast<char*>(pk), sizeof pk);
    s.ed25519_secret_.assign(reinterpret_cast<char*>(sk), sizeof sk);
    return s;
  }
  s.evp_ = std::make_unique<EvpKey>();
  s.evp_->key = EVP_EC_gen("P-256");
  if (s.evp_->key == nullptr) throw std::runtime_error("cannot generate a P-256 key");
  s.public_key_ = p256_public_point(s.evp_->key);
  return s;
}

TestSigner TestSigner::from_pem_file(const std::filesystem::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot open " + pem.string());
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (key == nullptr) throw std::runtime_error("not a private key: " + pem.string());
  TestSigner s;
  s.algorithm_ = Algorithm::P256;
  s.evp_ = std::make_unique<EvpKey>();
  s.evp_->key = key;
  s.public_key_ = p256_public_point(key);
  return s;
}

// Returns null when no key file is configured or when its public half differs from the key built
// in for verification. A configured file that cannot be read or parsed throws instead.
std::unique_ptr<TestSigner> TestSigner::builtin() {
  if (kBuiltinSigningKeyFile.empty()) return nullptr;
  auto signer = std::make_unique<TestSigner>(from_pem_file(std::string(kBuiltinSigningKeyFile)));
  if (signer->public_key_base64() != qo::build::kBuiltinVerifyKey) return nullptr;
  return signer;
}

std::string TestSigner::public_key_base64() const { return base64_encode(public_key_); }

// Hashes the Base64 text, not the raw key bytes; hashing the latter would give a different id.
std::string TestSigner::key_id() const { return sha256_hex_of(public_key_base64()).substr(0, 16); }

std::string TestSigner::sign_raw(std::string_view message) const {
  if (algorithm_ == Algorithm::Ed25519) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(ed25519_secret_.data()));
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // A DER signature for P-256 takes at most 72 bytes: two integers of up to 2 + 33 bytes each,
  // plus a 2-byte sequence header.
  unsigned char der[80];
  size_t der_len = sizeof der;
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, evp_->key) == 1 &&
                  EVP_DigestSign(ctx, der, &der_len, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("P-256 signing failed");
  // d2i_ECDSA_SIG advances the pointer it is given, so it gets a separate one.
  const unsigned char* p = der;
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len));
  if (sig == nullptr) throw std::runtime_error("bad DER signature");
  std::string raw;
  // The get0 calls lend numbers that sig still owns, so both are copied out before it is freed.
  pad32(raw, ECDSA_SIG_get0_r(sig));
  pad32(raw, ECDSA_SIG_get0_s(sig));
  ECDSA_SIG_free(sig);
  return raw;
}

std::string TestSigner::signed_message(std::string_view document) {
  std::string m(qo::build::kSigningTag);
  m.push_back('\n');
  m.append(document);
  return m;
}

std::string TestSigner::sign_document(std::string_view document) const {
  return sign_document_as(document, key_id());
}

// The id goes only into the JSON; the signature covers the tag, the line feed and the document,
// and so is unaffected by it.
std::string TestSigner::sign_document_as(std::string_view document, std::string_view key_id) const {
  return "{\"key_id\":\"" + std::string(key_id) + "\",\"sig\":\"" + base64_encode(sign_raw(signed_message(document))) +
         "\"}";
}

}  // namespace qo::testing
