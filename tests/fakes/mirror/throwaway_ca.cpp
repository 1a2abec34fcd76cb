#include "fakes/mirror/throwaway_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace wrenlow_test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("throwaway CA: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                const std::string& alt_names = {}) {
  X509* cert = X509_new();
  check(cert != nullptr, "certificate");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  add_extension(cert, signer, NID_subject_key_identifier, "hash");
  if (ca) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert, signer, NID_subject_alt_name, alt_names.c_str());
  }
  check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

}  // namespace

ThrowawayCa::ThrowawayCa(const std::filesystem::path& folder, const std::vector<std::string>& extra_dns_names)
    : ca_file_(folder / "ca.pem") {
  std::string alt_names = "IP:127.0.0.1,DNS:localhost";
  for (const std::string& name : extra_dns_names) alt_names += ",DNS:" + name;
  ca_key_ = EVP_EC_gen("P-256");
  server_key_ = EVP_EC_gen("P-256");
  check(ca_key_ && server_key_, "keys");
  ca_cert_ = make_cert(ca_key_, "Wrenlow test authority", 1, nullptr, nullptr, true);
  server_cert_ = make_cert(server_key_, "127.0.0.1", 2, ca_cert_, ca_key_, false, alt_names);
  std::FILE* out = std::fopen(ca_file_.c_str(), "wb");
  check(out != nullptr, "write ca.pem");
  PEM_write_X509(out, ca_cert_);
  std::fclose(out);
}

ThrowawayCa::~ThrowawayCa() {
  X509_free(server_cert_);
  X509_free(ca_cert_);
  EVP_PKEY_free(server_key_);
  EVP_PKEY_free(ca_key_);
}

void ThrowawayCa::write_server_files(const std::filesystem::path& certificate, const std::filesystem::path& key) const {
  std::FILE* out = std::fopen(certificate.c_str(), "wb");
  check(out != nullptr, "write server certificate");
  PEM_write_X509(out, server_cert_);
  std::fclose(out);
  out = std::fopen(key.c_str(), "wb");
  check(out != nullptr, "write server key");
  PEM_write_PrivateKey(out, server_key_, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
}

SSL_CTX* ThrowawayCa::new_server_context() const {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  check(ctx != nullptr, "context");
  check(SSL_CTX_use_certificate(ctx, server_cert_) == 1, "use certificate");
  check(SSL_CTX_use_PrivateKey(ctx, server_key_) == 1, "use key");
  return ctx;
}

}  // namespace wrenlow_test
