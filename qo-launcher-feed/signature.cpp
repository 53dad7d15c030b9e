#include "qo-launcher-feed/signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <memory>

#include "base/encoding.h"
#include "base/json.h"
#include "base/sha256.h"
#include "qo_build_config.h"

namespace qo::feed {
namespace {

constexpr std::size_t kKeyIdLength = 16;
constexpr std::size_t kSignatureLength = 64;
constexpr std::size_t kEd25519KeyLength = 32;

// Order n of the P-256 group, big-endian.
constexpr std::array<unsigned char, 32> kP256Order = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool sodium_ready() {
  // A function-local static runs sodium_init exactly once, whichever thread
  // gets here first.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool verify_ed25519(std::string_view key, std::string_view message, std::string_view signature) {
  if (key.size() != kEd25519KeyLength || signature.size() != kSignatureLength || !sodium_ready()) return false;
  return crypto_sign_verify_detached(bytes_of(signature), bytes_of(message), message.size(), bytes_of(key)) == 0;
}

// A scalar of the signature must lie in 1 .. n-1.
bool in_scalar_range(const unsigned char* scalar) {
  static constexpr std::array<unsigned char, 32> kZero{};
  return std::memcmp(scalar, kZero.data(), 32) != 0 && std::memcmp(scalar, kP256Order.data(), 32) < 0;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct OpensslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

// OpenSSL also takes the hybrid 06/07 forms and the one-byte point at
// infinity; the feed format admits only the plain compressed and uncompressed
// forms, so the shape is checked before the library sees the bytes. The
// library then refuses points that are not on the curve.
std::unique_ptr<EVP_PKEY, PkeyFree> p256_key(std::string_view point) {
  const bool compressed = point.size() == 33 && (point[0] == '\x02' || point[0] == '\x03');
  const bool uncompressed = point.size() == 65 && point[0] == '\x04';
  if (!compressed && !uncompressed) return nullptr;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

bool verify_p256(std::string_view point, std::string_view message, std::string_view signature) {
  if (signature.size() != kSignatureLength) return false;
  const unsigned char* raw = bytes_of(signature);
  if (!in_scalar_range(raw) || !in_scalar_range(raw + 32)) return false;
  auto key = p256_key(point);
  if (!key) return false;

  // The library verifies DER; the feed carries raw r || s.
  std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
  if (!sig) return false;
  BIGNUM* r = BN_bin2bn(raw, 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw + 32, 32, nullptr);
  if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der_bytes = nullptr;
  const int der_length = i2d_ECDSA_SIG(sig.get(), &der_bytes);
  std::unique_ptr<unsigned char, OpensslFree> der(der_bytes);
  if (der_length <= 0) return false;

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  return md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(md.get(), der.get(), static_cast<std::size_t>(der_length), bytes_of(message),
                          message.size()) == 1;
}

}  // namespace

std::optional<ReleaseSig> read_release_sig(std::string_view text) {
  static constexpr std::string_view kFields[] = {"key_id", "sig"};
  auto value = json::parse_json(text);
  if (!value) return std::nullopt;
  auto record = json::read_record(*value, kFields, json::Origin::Text);
  if (!record) return std::nullopt;
  if (record->form() == json::Record::Form::Array && record->array_length() != 2) return std::nullopt;
  const json::Value* key_id = (*record)[0];
  const json::Value* sig = (*record)[1];
  if (key_id == nullptr || sig == nullptr || !key_id->is_string() || !sig->is_string()) return std::nullopt;
  return ReleaseSig{std::string(key_id->text()), std::string(sig->text())};
}

std::string key_id_for(std::string_view public_key_base64) {
  return sha256_hex(public_key_base64).substr(0, kKeyIdLength);
}

bool verify_detached_signature(std::string_view document, std::string_view signature_document,
                               std::string_view expected_key_id, std::string_view public_key_base64) {
  const auto release_sig = read_release_sig(signature_document);
  if (!release_sig || release_sig->key_id != expected_key_id) return false;
  // Binds the identifier to the key even when a caller passes a mismatched pair.
  if (expected_key_id.size() != kKeyIdLength || key_id_for(public_key_base64) != expected_key_id) return false;

  std::string message;
  message.reserve(build::kSigningTag.size() + 1 + document.size());
  message.append(build::kSigningTag);
  message.push_back('\n');
  message.append(document);

  const auto key = base64_decode_canonical(public_key_base64);
  if (!key) return false;
  const auto signature = base64_decode_canonical(release_sig->sig);
  if (!signature) return false;
  return verify_signature(*key, message, *signature);
}

bool verify_signature(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() == kEd25519KeyLength) return verify_ed25519(public_key, message, signature);
  return verify_p256(public_key, message, signature);
}

std::string hex_encode(std::string_view bytes) { return qo::hex_encode(bytes); }

std::string sha256_hex(std::string_view bytes) { return qo::sha256_hex_of(bytes); }

}  // namespace qo::feed
