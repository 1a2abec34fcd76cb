// Real Authenticode signatures for tests: a small PE executable that carries given bytes, and
// certificate authorities made at test time (openssl) whose signers sign it (osslsigncode).
// Nothing is kept beyond the test's own folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "packages/process.h"
#include "platform/environment.h"
#include "support/temp_folder.h"

namespace wrenlow::packages::testing {

namespace detail {
inline void put_le(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}
}  // namespace detail

// A PE32+ image with one section holding `payload` (padded to 512-byte file alignment).
inline std::string minimal_pe(const std::string& payload) {
  using detail::put_le;
  std::string section = payload;
  section.resize((section.size() / 0x200 + 1) * 0x200, '\0');
  std::string h(0x200, '\0');
  h[0] = 'M';
  h[1] = 'Z';
  put_le(h, 0x3C, 0x40, 4);
  h.replace(0x40, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 0x44;
  put_le(h, coff, 0x8664, 2);     // machine
  put_le(h, coff + 2, 1, 2);      // sections
  put_le(h, coff + 16, 240, 2);   // optional header size
  put_le(h, coff + 18, 0x22, 2);  // executable, large-address aware
  const std::size_t opt = coff + 20;
  put_le(h, opt, 0x20B, 2);        // PE32+
  put_le(h, opt + 16, 0x1000, 4);  // entry point
  put_le(h, opt + 24, 0x140000000, 8);
  put_le(h, opt + 32, 0x1000, 4);                                                     // section alignment
  put_le(h, opt + 36, 0x200, 4);                                                      // file alignment
  put_le(h, opt + 48, 6, 2);                                                          // subsystem version
  put_le(h, opt + 56, 0x1000 + ((section.size() + 0xFFF) & ~std::size_t{0xFFF}), 4);  // image size
  put_le(h, opt + 60, 0x200, 4);                                                      // headers size
  put_le(h, opt + 68, 2, 2);                                                          // GUI subsystem
  put_le(h, opt + 108, 16, 4);                                                        // data directories
  const std::size_t sec = opt + 240;
  h.replace(sec, 5, ".data");
  put_le(h, sec + 8, section.size(), 4);
  put_le(h, sec + 12, 0x1000, 4);
  put_le(h, sec + 16, section.size(), 4);
  put_le(h, sec + 20, 0x200, 4);
  put_le(h, sec + 36, 0xC0000040, 4);
  return h + section;
}

// The signing tools are peers: without them a test skips, and fails under CI.
inline bool signing_tools_missing() {
  std::error_code ec;
  for (const char* tool : {"/usr/bin/osslsigncode", "/usr/bin/openssl"}) {
    if (std::filesystem::exists(tool, ec)) continue;
    const auto ci = platform::environment_variable("CI");
    if (ci && *ci == "true") {
      ADD_FAILURE() << tool << " is missing (scripts/bootstrap)";
    }
    return true;
  }
  return false;
}

inline void run_tool(const std::vector<std::string>& argv) {
  Command command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  command.stdin_mode = platform::StdinMode::Null;
  command.stdout_mode = platform::OutputMode::Pipe;
  command.stderr_mode = platform::OutputMode::Pipe;
  auto run = run_with_deadlines(std::move(command), {std::nullopt, std::chrono::seconds(60)});
  ASSERT_TRUE(run.ok()) << argv.front() << ": " << display_process_run_error(run.error());
  ASSERT_EQ(run->exit_code(), 0) << argv.front() << " " << argv.at(1) << ": " << run->stdout_bytes << run->stderr_bytes;
}

enum class Signer {
  ZavaZu,        // CN and O "ZavaZU OpCo, LLC", under the test root
  ZavaZuCnOnly,  // the common name without the organisation
  Store,         // the store's publisher identity, under a "Microsoft Marketplace CA G 024" authority
};

// A root authority with the three signers under it, made once per folder.
class SigningAuthority {
 public:
  explicit SigningAuthority(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    write(folder_ / "ext.cnf",
          "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
          "[leaf]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n");
    run_tool({"openssl",
              "req",
              "-x509",
              "-newkey",
              "ec",
              "-pkeyopt",
              "ec_paramgen_curve:prime256v1",
              "-nodes",
              "-keyout",
              path("root.key"),
              "-out",
              path("root.pem"),
              "-days",
              "3",
              "-subj",
              "/CN=Wrenlow Test Root",
              "-addext",
              "basicConstraints=critical,CA:TRUE",
              "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
    issue("market", "root", "ca",
          "/C=US/ST=Washington/L=Redmond/O=Microsoft Corporation/CN=Microsoft Marketplace CA G 024");
    issue("zavazu", "root", "leaf", "/C=US/ST=California/L=San Francisco/O=ZavaZU OpCo, LLC/CN=ZavaZU OpCo, LLC");
    issue("cn-only", "root", "leaf", "/C=US/CN=ZavaZU OpCo, LLC");
    issue("store", "market", "leaf", "/CN=50bdfd77-8903-4850-9ffe-6e8522f64d5b");
    write(folder_ / "store-chain.pem",
          wrenlow::testing::read_text(folder_ / "store.pem") + wrenlow::testing::read_text(folder_ / "market.pem"));
    // A second root that signed none of them.
    run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", path("other.key"), "-out", path("other.pem"), "-days", "3", "-subj", "/CN=Other Root"});
  }

  std::filesystem::path root_ca() const { return folder_ / "root.pem"; }
  std::filesystem::path other_ca() const { return folder_ / "other.pem"; }

  void sign(const std::filesystem::path& in, const std::filesystem::path& out, Signer signer) const {
    const std::string name = signer == Signer::ZavaZu ? "zavazu" : signer == Signer::ZavaZuCnOnly ? "cn-only" : "store";
    const std::string certs = signer == Signer::Store ? path("store-chain.pem") : path(name + ".pem");
    run_tool({"osslsigncode", "sign", "-certs", certs, "-key", path(name + ".key"), "-in", path_to_utf8(in), "-out",
              path_to_utf8(out)});
  }

 private:
  std::string path(const std::string& name) const { return path_to_utf8(folder_ / name); }
  static void write(const std::filesystem::path& file, const std::string& text) {
    wrenlow::testing::write_text(file, text);
  }
  void issue(const std::string& name, const std::string& issuer, const std::string& extensions,
             const std::string& subject) const {
    run_tool({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", path(name + ".key"), "-out", path(name + ".csr"), "-subj", subject});
    run_tool({"openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA", path(issuer + ".pem"), "-CAkey",
              path(issuer + ".key"), "-CAcreateserial", "-out", path(name + ".pem"), "-days", "3", "-extfile",
              path("ext.cnf"), "-extensions", extensions});
  }

  std::filesystem::path folder_;
};

}  // namespace wrenlow::packages::testing
