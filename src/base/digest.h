// SHA-256 digests of bytes and of files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace wrenlow {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// A digest fed piece by piece, for bytes that are never held whole.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed since the start or the last finish; starts afresh.
  Sha256Digest finish();

 private:
  EVP_MD_CTX* ctx_;
};

// Streams the file in 128 KiB chunks. Failures read "open <path>: <system text>" or
// "read <path>: <system text>".
Result<Sha256Digest> sha256_file(const std::filesystem::path& path);
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// The crypto library's exit handler frees the state of every thread, and a worker thread that ends
// while the program exits then frees its own again. A program calls this first, before any thread
// starts, so that the state stays until the process is gone.
void keep_crypto_state_until_exit();

}  // namespace wrenlow
