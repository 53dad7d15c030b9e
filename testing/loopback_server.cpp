/*
 * Makes a throwaway certificate authority and a localhost server certificate with OpenSSL, writes
 * them as PEM files into a fresh temporary folder, and runs an httplib server on a thread of its
 * own. The first HTTPS server in a process causes the keys and files to be made, and later ones
 * reuse them through the shared instance. Handlers go in before the server starts; starting binds
 * the port, launches the thread and waits for it to serve, and stopping ends the listening loop
 * and joins.
 */
#include "testing/loopback_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace qo::testing {
namespace {

EVP_PKEY* new_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (k == nullptr) throw std::runtime_error("EVP_EC_gen");
  return k;
}

// The certificate's public key must already be set, because the "hash" key identifier is computed
// from it. X509_add_ext stores a copy, so the extension is freed here; -1 appends it after the
// others.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* cn, long serial) {
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, the version that may carry
  // extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return cert;
}

// Either pointer may be null and is then skipped. The key is written without a cipher, so loading
// it needs no passphrase.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

const TestCa& TestCa::instance() {
  static const TestCa ca;
  return ca;
}

TestCa::TestCa() : owner_(::getpid()) {
  // mkdtemp replaces the X's in place, so the pattern must be a writable string and holds the real
  // path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "qo-test-ca-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  ca_file_ = dir_ / "ca.pem";
  cert_file_ = dir_ / "server.pem";
  key_file_ = dir_ / "server.key";

  EVP_PKEY* ca_key = new_key();
  X509* ca = new_cert(ca_key, "Qorvel Launcher Test CA", 1);
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca, ca, NID_subject_key_identifier, "hash");
  X509_sign(ca, ca_key, EVP_sha256());

  EVP_PKEY* leaf_key = new_key();
  X509* leaf = new_cert(leaf_key, "localhost", 2);
  X509_set_issuer_name(leaf, X509_get_subject_name(ca));
  add_ext(leaf, ca, NID_basic_constraints, "CA:FALSE");
  add_ext(leaf, ca, NID_key_usage, "critical,digitalSignature");
  add_ext(leaf, ca, NID_ext_key_usage, "serverAuth");
  add_ext(leaf, ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  // Signing comes last because the signature covers the names and extensions set above.
  X509_sign(leaf, ca_key, EVP_sha256());

  write_pem(ca_file_, ca, nullptr);
  write_pem(cert_file_, leaf, nullptr);
  write_pem(key_file_, nullptr, leaf_key);
  X509_free(leaf);
  X509_free(ca);
  EVP_PKEY_free(leaf_key);
  EVP_PKEY_free(ca_key);
}

// Only the process that made the folder removes it: a forked child leaving
// through exit() must not pull the files from under its parent.
TestCa::~TestCa() {
  if (::getpid() != owner_) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

LoopbackServer::LoopbackServer(Scheme scheme) : scheme_(scheme) {
  if (scheme == Scheme::Https) {
    const auto& ca = TestCa::instance();
    server_ = std::make_unique<httplib::SSLServer>(ca.cert_file().c_str(), ca.key_file().c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
  // Binding happens before the thread exists, so port_ and base_url() are settled by the time
  // start() returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Polls in 2 ms steps, at most 500 times, so the wait lasts about a second at the longest.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void LoopbackServer::stop() {
  // The thread is not joinable before start() or after an earlier stop(), so repeated calls and
  // the destructor's call do nothing then.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackServer::base_url() const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace qo::testing
