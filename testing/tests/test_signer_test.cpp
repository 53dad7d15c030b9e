/*
 * Verifies what the test signer produces through OpenSSL for P-256 and libsodium for Ed25519,
 * instead of asking the signer itself. The P-256 checks share one helper that turns a raw
 * signature into the DER form OpenSSL reads. Beyond plain messages, the tests pin down how a key
 * id is derived, which bytes a signature document covers, and that the builtin signer matches the
 * key compiled into the build.
 */
#include "testing/test_signer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json.h"
#include "base/sha256.h"
#include "qo_build_config.h"

namespace qo::testing {
namespace {

// An independent check through OpenSSL: raw r || s back to DER.
bool p256_verifies(const std::string& point, const std::string& message, const std::string& raw) {
  // The bare point does not say which curve it is on, so the group has to be named beside it.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(kctx);
  EVP_PKEY_fromdata(kctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(kctx);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // r is bytes 0 to 31 and s bytes 32 to 63, so raw must hold 64 bytes. The signature takes over
  // both numbers, and freeing it frees them.
  ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = key && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, der, der_len, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(key);
  return ok;
}

TEST(TestSigner, P256SignaturesAreRawAndVerify) {
  auto signer = TestSigner::generate(TestSigner::Algorithm::P256);
  ASSERT_EQ(signer.public_key().size(), 65u);
  EXPECT_EQ(signer.public_key()[0], '\x04');
  const auto sig = signer.sign_raw("message");
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_TRUE(p256_verifies(signer.public_key(), "message", sig));
  EXPECT_FALSE(p256_verifies(signer.public_key(), "messagE", sig));
}

TEST(TestSigner, Ed25519SignaturesVerifyWithLibsodium) {
  auto signer = TestSigner::generate(TestSigner::Algorithm::Ed25519);
  ASSERT_EQ(signer.public_key().size(), 32u);
  const auto sig = signer.sign_raw("message");
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  EXPECT_EQ(crypto_sign_verify_detached(u(sig), u(std::string("message")), 7, u(signer.public_key())), 0);
  EXPECT_NE(crypto_sign_verify_detached(u(sig), u(std::string("messagE")), 7, u(signer.public_key())), 0);
}

TEST(TestSigner, SignatureDocumentsCoverTagLineFeedAndDocument) {
  auto signer = TestSigner::generate(TestSigner::Algorithm::P256);
  // The id is the first 16 hex digits of a hash over the base64 text of the key, not over its raw
  // bytes.
  EXPECT_EQ(signer.key_id(), sha256_hex_of(signer.public_key_base64()).substr(0, 16));
  const std::string doc = "{\"schema\":2}\n";
  auto parsed = json::parse_json(signer.sign_document(doc));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed->find("key_id")->get_string(), signer.key_id());
  auto sig = base64_decode_canonical(*parsed->find("sig")->get_string());
  ASSERT_TRUE(sig.has_value());
  // The signed bytes are the tag, a line feed, and the document with its own final line feed.
  // Without the tag the same signature must not verify.
  EXPECT_TRUE(p256_verifies(signer.public_key(), std::string(build::kSigningTag) + "\n" + doc, *sig));
  EXPECT_FALSE(p256_verifies(signer.public_key(), doc, *sig));
}

TEST(TestSigner, TheDevelopmentBuildHoldsThePrivateHalfOfItsBuiltinKey) {
  auto builtin = TestSigner::builtin();
  if (!builtin) GTEST_SKIP() << "this build trusts a key whose private half it does not have";
  EXPECT_EQ(builtin->public_key_base64(), build::kBuiltinVerifyKey);
  // The 65 bytes of the point fill 22 groups of three, the last one padded, which makes 22 * 4 =
  // 88 characters.
  EXPECT_EQ(build::kBuiltinVerifyKey.size(), 88u);
  EXPECT_TRUE(p256_verifies(builtin->public_key(), "x", builtin->sign_raw("x")));
}

}  // namespace
}  // namespace qo::testing
