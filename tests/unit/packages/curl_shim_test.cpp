// curl as Windows has it (System32\curl.exe under SystemRoot), played by a shim that records its
// arguments and answers as each test's scenario says: the exact argument lists, the one retry
// without the revocation check, and the fallbacks for a curl without two of the preferred options.

#include <gtest/gtest.h>

#include <fstream>

#include "base/path_text.h"
#include "packages/curl.h"
#include "packages/download.h"
#include "support/scoped_variable.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Runs = std::vector<std::vector<std::string>>;

constexpr const char* kShim = R"(#!/bin/sh
dir=$(dirname "$0")
{ echo run; for a in "$@"; do printf '%s\n' "$a"; done; echo end; } >> "$dir/argv.log"
has() { case " $ARGS " in *" $1 "*) return 0;; esac; return 1; }
ARGS="$*"
out=""
prev=""
for a in "$@"; do [ "$prev" = "-o" ] && out="$a"; prev="$a"; done
. "$dir/scenario.sh"
)";

const char* const kSchannelOffline =
    "echo 'curl: (35) schannel: next InitializeSecurityContext failed: Unknown error (0x80092013) - "
    "CRYPT_E_REVOCATION_OFFLINE' >&2; exit 35";

const std::string kNote =
    "no curl proxy environment variables are set; Windows system proxy/PAC may not be used automatically";

class CurlShimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(system32());
    wrenlow::testing::write_text(system32() / "curl.exe", kShim);
    fs::permissions(system32() / "curl.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
    settings_.environment = [root =
                                 path_to_utf8(temp_ / "Windows")](std::string_view name) -> std::optional<std::string> {
      if (name == "SystemRoot") return root;
      return std::nullopt;
    };
  }
  fs::path system32() const { return temp_ / "Windows" / "System32"; }
  void scenario(const std::string& text) { wrenlow::testing::write_text(system32() / "scenario.sh", text + "\n"); }
  Runs runs() const {
    Runs all;
    std::ifstream in(system32() / "argv.log");
    for (std::string line; std::getline(in, line);) {
      if (line == "run")
        all.emplace_back();
      else if (line != "end")
        all.back().push_back(line);
    }
    return all;
  }

  // A failure's proxy note names this process's variables; none of the machine's reach it.
  const wrenlow::testing::ScopedVariablesRemoved no_proxies_{"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"};
  wrenlow::testing::TempFolder temp_;
  CurlSettings settings_;
};

const std::string kUrl = "https://mirror.test/latest/manifest";
const std::vector<std::string> kTextArgs = {"-fsSL",  "--proto",           "=https",  "--proto-redir",
                                            "=https", "--connect-timeout", "20",      "--max-time",
                                            "60",     "--max-filesize",    "8388608", kUrl};

std::vector<std::string> with_no_revoke(std::vector<std::string> args) {
  args.insert(args.begin(), "--ssl-no-revoke");
  return args;
}

TEST_F(CurlShimTest, TextFetchRunsSystem32CurlAndRetriesOnceWithoutTheRevocationCheck) {
  scenario(std::string("if has --ssl-no-revoke; then printf 'second body'; exit 0; fi\n") + kSchannelOffline);
  auto text = fetch_windows_text(kUrl, settings_);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "second body");
  EXPECT_EQ(runs(), (Runs{kTextArgs, with_no_revoke(kTextArgs)}));
}

TEST_F(CurlShimTest, AFailedRetryReportsTheSecondRun) {
  scenario(std::string("if has --ssl-no-revoke; then echo 'curl: (60) second run' >&2; exit 60; fi\n") +
           kSchannelOffline);
  auto text = fetch_windows_text(kUrl, settings_);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(),
            "curl failed for host=mirror.test exit=60: stderr='curl: (60) second run'; " + kNote);
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(CurlShimTest, Exit35WithoutSchannelIsNotRetried) {
  scenario("echo 'curl: (35) OpenSSL: CRYPT_E_REVOCATION_OFFLINE' >&2; exit 35");
  auto text = fetch_windows_text(kUrl, settings_);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(
      text.error().message(),
      "curl failed for host=mirror.test exit=35: stderr='curl: (35) OpenSSL: CRYPT_E_REVOCATION_OFFLINE'; " + kNote);
  EXPECT_EQ(runs(), (Runs{kTextArgs}));
}

TEST_F(CurlShimTest, TextFetchEndsCurlAtItsTotalDeadline) {
  scenario("sleep 30");
  settings_.text_deadline = 300ms;
  auto text = fetch_windows_text(kUrl, settings_);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "curl: process exceeded total deadline");
}

TEST_F(CurlShimTest, ABodyPastTheLimitEndsCurlThereWhateverCurlDoesNext) {
  // A curl that would keep the connection (and its output) going: the fetch stops reading one
  // byte past the limit and ends it, well before any deadline.
  scenario("head -c 9000000 /dev/zero; sleep 30");
  settings_.text_deadline = 20s;
  const auto started = std::chrono::steady_clock::now();
  auto text = fetch_windows_text(kUrl, settings_);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "text response exceeded 8388608 bytes");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(runs().size(), 1u);
}

const std::string kDownloadUrl = "https://mirror.test/latest/win-x64";

std::vector<std::string> download_args(const fs::path& partial, bool silent, bool retry_all, bool resume) {
  std::vector<std::string> args = {"-fL",
                                   "--proto",
                                   "=https",
                                   "--proto-redir",
                                   "=https",
                                   silent ? "-sS" : "--no-progress-meter",
                                   "--connect-timeout",
                                   "20",
                                   "--max-filesize",
                                   "2147483648",
                                   "--retry",
                                   "5",
                                   "--retry-delay",
                                   "2"};
  if (retry_all) args.push_back("--retry-all-errors");
  if (resume) {
    args.push_back("-C");
    args.push_back("-");
  }
  args.push_back("-o");
  args.push_back(path_to_utf8(partial));
  args.push_back(kDownloadUrl);
  return args;
}

constexpr const char* kWritePackage = "printf 'package' >> \"$out\"; exit 0";

TEST_F(CurlShimTest, DownloadFallsBackForAnOlderCurlOneOptionAtATime) {
  scenario(std::string(
               "if has --no-progress-meter; then echo 'curl: option --no-progress-meter: is unknown' >&2; "
               "echo \"curl: try 'curl --help' for more information\" >&2; exit 2; fi\n"
               "if has --retry-all-errors; then echo 'curl: option --retry-all-errors: is unknown' >&2; exit 2; fi\n") +
           kWritePackage);
  const fs::path destination = temp_ / "downloads" / "p.msix";
  const fs::path partial = partial_download_path(destination);
  std::vector<std::uint64_t> reports;
  auto done = download_windows_package(
      kDownloadUrl, destination, 2147483648ull, [&](std::uint64_t v) { reports.push_back(v); }, settings_);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(wrenlow::testing::read_text(destination), "package");
  EXPECT_EQ(runs(), (Runs{download_args(partial, false, true, false), download_args(partial, true, true, false),
                          download_args(partial, true, false, false)}));
  // Each run starts with a report of the file at that moment; the end reports the final size.
  EXPECT_EQ(reports.front(), 0u);
  EXPECT_EQ(reports.back(), 7u);
}

TEST_F(CurlShimTest, DownloadResumesWithItsOwnArgumentsAndRetriesWithoutTheRevocationCheck) {
  scenario(std::string("if has --ssl-no-revoke; then ") + kWritePackage + "; fi\n" + kSchannelOffline);
  const fs::path destination = temp_ / "p.msix";
  const fs::path partial = partial_download_path(destination);
  wrenlow::testing::write_text(partial, "kept-");
  auto done = download_windows_package(kDownloadUrl, destination, 2147483648ull, {}, settings_);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(wrenlow::testing::read_text(destination), "kept-package");
  EXPECT_EQ(runs(), (Runs{download_args(partial, false, true, true),
                          with_no_revoke(download_args(partial, false, true, true))}));
}

TEST_F(CurlShimTest, AnInterruptedResumeKeepsThePartialForTheNextCall) {
  scenario("printf 'more' >> \"$out\"; echo 'curl: (18) transfer closed with 10 bytes remaining to read' >&2; exit 18");
  const fs::path destination = temp_ / "p.msix";
  const fs::path partial = partial_download_path(destination);
  wrenlow::testing::write_text(partial, "kept-");
  auto done = download_windows_package(kDownloadUrl, destination, 2147483648ull, {}, settings_);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(
      done.error().message(),
      "curl failed for host=mirror.test exit=18: stderr='curl: (18) transfer closed with 10 bytes remaining to read'");
  EXPECT_EQ(wrenlow::testing::read_text(partial), "kept-more");
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(CurlShimTest, BothAttemptsRefusedNamesBothFailures) {
  // The fresh run writes some bytes before it hits the size limit: they go too.
  scenario(
      "if has -C; then echo 'curl: (22) The requested URL returned error: 416' >&2; exit 22; fi\n"
      "printf 'some' > \"$out\"; echo 'curl: (63) Maximum file size exceeded' >&2; exit 63");
  const fs::path destination = temp_ / "p.msix";
  const fs::path partial = partial_download_path(destination);
  wrenlow::testing::write_text(partial, "kept-");
  auto done = download_windows_package(kDownloadUrl, destination, 2147483648ull, {}, settings_);
  ASSERT_FALSE(done.ok());
  const std::string resume_failure =
      "curl failed for host=mirror.test exit=22: stderr='curl: (22) The requested URL returned error: 416'";
  const std::string fresh_failure =
      "curl failed for host=mirror.test exit=63: stderr='curl: (63) Maximum file size exceeded'";
  EXPECT_EQ(done.error().message(),
            "resume failed (" + resume_failure + "); fresh download failed (" + fresh_failure + ")");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(runs(), (Runs{download_args(partial, false, true, true), download_args(partial, false, true, false)}));
}

}  // namespace
}  // namespace wrenlow::packages
