// A certificate authority made at test time, never written anywhere but a test's own folder: its
// certificate for clients (CURL_CA_BUNDLE), and a server certificate it signed for 127.0.0.1,
// localhost and any further host names asked for.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace wrenlow_test {

class ThrowawayCa {
 public:
  // Makes the keys and certificates and writes the authority's certificate to folder/ca.pem.
  explicit ThrowawayCa(const std::filesystem::path& folder, const std::vector<std::string>& extra_dns_names = {});
  ~ThrowawayCa();
  ThrowawayCa(const ThrowawayCa&) = delete;
  ThrowawayCa& operator=(const ThrowawayCa&) = delete;

  const std::filesystem::path& ca_file() const { return ca_file_; }
  // The server certificate and its key as PEM files, for a server in another process.
  void write_server_files(const std::filesystem::path& certificate, const std::filesystem::path& key) const;
  // A TLS server context presenting the server certificate (the caller frees it).
  SSL_CTX* new_server_context() const;

 private:
  std::filesystem::path ca_file_;
  EVP_PKEY* ca_key_ = nullptr;
  X509* ca_cert_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
  X509* server_cert_ = nullptr;
};

}  // namespace wrenlow_test
