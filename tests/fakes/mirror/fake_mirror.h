// A package mirror on 127.0.0.1 over HTTPS (a port the system picks), for the real curl: the
// mirror's texts and packages by path, byte ranges ("Range: bytes=N-" answers 206, or 416 past the
// end), redirects, and faults that can be switched on per path. Every request is logged.
// One thread per connection; each answer ends its connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/loopback_http/connection_server.h"
#include "fakes/mirror/throwaway_ca.h"

namespace wrenlow_test {

class FakeMirror {
 public:
  struct Fault {
    enum class Kind {
      None,
      IgnoreRange,     // answer 200 with the whole body whatever Range asks
      NotFound,        // 404
      DeclareLength,   // send `declared_length` as Content-Length (the body stays as it is)
      Chunked,         // no Content-Length: the body in chunks
      RedirectToHttp,  // 302 to the same path over plain http://
      Drip,            // `drip_bytes` of the body every `interval`
      StallAfter,      // `after_bytes` of the body, then nothing until the client goes
      DropAfter,       // `after_bytes` of the body, then the connection is closed
    };
    Kind kind = Kind::None;
    std::uint64_t after_bytes = 0;
    std::uint64_t declared_length = 0;
    std::size_t drip_bytes = 1024;
    std::chrono::milliseconds interval{10};
    // How many answers of the path the fault applies to before it switches itself off; -1: all.
    int times = -1;
  };

  struct Request {
    std::string method;
    std::string path;
    std::optional<std::string> range;  // the Range header's value
  };

  // Serves with a certificate of `ca` (which must outlive the mirror), on `port` (0: any).
  explicit FakeMirror(const ThrowawayCa& ca, std::uint16_t port = 0);
  ~FakeMirror();
  FakeMirror(const FakeMirror&) = delete;
  FakeMirror& operator=(const FakeMirror&) = delete;

  // The body of a path, held in memory or read from a file when asked for.
  void set_body(const std::string& path, std::string body, std::string content_type = "application/octet-stream");
  void set_file(const std::string& path, const std::filesystem::path& file);
  // A 302 to `location` (a path on this mirror or a whole URL).
  void set_redirect(const std::string& path, const std::string& location);
  // The mirror's package paths: "/latest/win-<arch>" answers with the body, or (with `redirect`)
  // a 302 to "/files/<name>", which holds it.
  void set_package(const std::string& arch, const std::string& name, std::string body, bool redirect);
  void set_fault(const std::string& path, Fault fault);

  std::string url(const std::string& path) const;  // https://127.0.0.1:<port><path>
  std::uint16_t port() const { return server_.port(); }
  std::vector<Request> requests() const;
  std::vector<Request> requests_for(const std::string& path) const;

 private:
  struct Resource {
    std::shared_ptr<const std::string> body;
    std::optional<std::filesystem::path> file;
    std::string content_type = "application/octet-stream";
    std::optional<std::string> redirect;
  };
  class Connection;

  void serve(int fd);

  const ThrowawayCa& ca_;
  SSL_CTX* ctx_ = nullptr;
  mutable std::mutex mu_;
  std::map<std::string, Resource> resources_;
  std::map<std::string, Fault> faults_;
  std::vector<Request> log_;
  // Last, so that its threads stop before the members they use go.
  ConnectionServer server_;
};

}  // namespace wrenlow_test
