// The package download through the real curl against the fake mirror.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/digest.h"
#include "base/path_text.h"
#include "fakes/mirror/curl_environment.h"
#include "fakes/mirror/fake_mirror.h"
#include "packages/diagnostics.h"
#include "packages/download.h"
#include "support/killed_process.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wrenlow::testing::read_text;
using wrenlow::testing::write_text;
using wrenlow_test::FakeMirror;
using Fault = FakeMirror::Fault;

const auto& kEnvironment = wrenlow_test::curl_environment();

// Bytes that differ from position to position, so a misplaced range shows.
std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x & 0xff);
  }
  return bytes;
}

class Progress {
 public:
  DownloadProgress callback() {
    return [this](std::uint64_t value) {
      std::lock_guard lock(mu_);
      values_.push_back(value);
    };
  }
  std::vector<std::uint64_t> values() const {
    std::lock_guard lock(mu_);
    return values_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::uint64_t> values_;
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { WRENLOW_REQUIRE_CURL(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(mirror_.port()); }
  fs::path destination() const { return temp_ / "downloads" / "Codex_1.0_x64-x64.msix"; }
  fs::path partial() const { return temp_ / "downloads" / "Codex_1.0_x64-x64.msix.part"; }
  PackageStatus download(std::uint64_t max_bytes = 2147483648ull, const CurlSettings& settings = {}) {
    return download_windows_package(mirror_.url("/latest/win-x64"), destination(), max_bytes, progress_.callback(),
                                    settings);
  }

  wrenlow::testing::TempFolder temp_;
  FakeMirror mirror_{kEnvironment.ca()};
  Progress progress_;
  const std::string package_ = package_bytes(3 * 1024 * 1024 + 17);
};

TEST_F(DownloadTest, DownloadsThroughTheRedirectAndPublishesTheFile) {
  mirror_.set_package("x64", "Codex_1.0_x64.msix", package_, true);
  auto done = download();
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_TRUE(read_text(destination()) == package_);
  EXPECT_FALSE(fs::exists(partial()));
  const auto values = progress_.values();
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values.front(), 0u);
  EXPECT_EQ(values.back(), package_.size());
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(mirror_.requests_for("/files/Codex_1.0_x64.msix").at(0).range, std::nullopt);
}

TEST_F(DownloadTest, ResumesFromThePartialFileAndReportsItsBytesFirst) {
  mirror_.set_package("x64", "Codex_1.0_x64.msix", package_, true);
  fs::create_directories(partial().parent_path());
  const std::size_t kept = 1234567;
  write_text(partial(), package_.substr(0, kept));
  auto done = download();
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_TRUE(read_text(destination()) == package_);
  EXPECT_EQ(progress_.values().front(), kept);
  EXPECT_EQ(progress_.values().back(), package_.size());
  const auto requests = mirror_.requests_for("/files/Codex_1.0_x64.msix");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=1234567-");
}

TEST_F(DownloadTest, AnEmptyPartialFileCountsAsNone) {
  mirror_.set_package("x64", "p.msix", package_, false);
  fs::create_directories(partial().parent_path());
  write_text(partial(), "");
  ASSERT_TRUE(download().ok());
  EXPECT_TRUE(read_text(destination()) == package_);
  EXPECT_EQ(mirror_.requests_for("/latest/win-x64").at(0).range, std::nullopt);
}

TEST_F(DownloadTest, APartialFileAlreadyCompleteEndsAsTheWholePackage) {
  mirror_.set_package("x64", "p.msix", package_, false);
  fs::create_directories(partial().parent_path());
  write_text(partial(), package_);
  ASSERT_TRUE(download().ok());
  EXPECT_TRUE(read_text(destination()) == package_);
}

TEST_F(DownloadTest, SurvivesAMidBodyDrop) {
  mirror_.set_package("x64", "p.msix", package_, false);
  mirror_.set_fault("/latest/win-x64", Fault{Fault::Kind::DropAfter, 1000000, 0, 0, 0ms, 1});
  auto done = download();
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_TRUE(read_text(destination()) == package_);
  EXPECT_GE(mirror_.requests_for("/latest/win-x64").size(), 2u);
}

// A resume the server will not serve (an HTTP error, a size over the limit, byte ranges ignored)
// drops the partial file and starts afresh in the same call. curl itself tries six times (its
// --retry 5) before it gives up on the resumed run.
struct RefusedResumeCase {
  const char* id;
  Fault fault;
  int exit_code;
};

void PrintTo(const RefusedResumeCase& c, std::ostream* os) { *os << c.id; }

class RefusedResumeTest : public DownloadTest, public ::testing::WithParamInterface<RefusedResumeCase> {};

TEST_P(RefusedResumeTest, DeletesThePartialAndDownloadsFresh) {
  const auto& c = GetParam();
  mirror_.set_package("x64", "p.msix", package_, false);
  mirror_.set_fault("/latest/win-x64", c.fault);
  fs::create_directories(partial().parent_path());
  write_text(partial(), std::string(1000, 'x'));  // not the package's bytes: they must not survive
  std::vector<std::string> events;
  auto previous =
      set_diagnostic_sink([&](DiagnosticLevel, std::string_view, std::string_view text) { events.emplace_back(text); });
  auto done = download(package_.size());
  set_diagnostic_sink(previous);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_TRUE(read_text(destination()) == package_);
  const auto values = progress_.values();
  EXPECT_EQ(values.front(), 1000u);
  EXPECT_NE(std::find(values.begin(), values.end(), 0u), values.end()) << "the fresh run reports 0 first";
  const std::string exit_text = "exit=" + std::to_string(c.exit_code) + ":";
  EXPECT_NE(
      std::find_if(events.begin(), events.end(),
                   [&](const std::string& e) {
                     return e.starts_with("Windows resume failed; retrying fresh source=" + host() + " first_err=") &&
                            e.find(exit_text) != std::string::npos;
                   }),
      events.end());
  const auto requests = mirror_.requests_for("/latest/win-x64");
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front().range, "bytes=1000-");
  EXPECT_EQ(requests.back().range, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedResumeTest,
    ::testing::Values(RefusedResumeCase{"http_error", Fault{Fault::Kind::NotFound, 0, 0, 0, 0ms, 6}, 22},
                      RefusedResumeCase{"over_the_size_limit",
                                        Fault{Fault::Kind::DeclareLength, 0, 3 * 1024 * 1024 + 18, 0, 0ms, 6}, 63},
                      RefusedResumeCase{"byte_ranges_ignored", Fault{Fault::Kind::IgnoreRange}, 33}),
    [](const ::testing::TestParamInfo<RefusedResumeCase>& param) { return std::string(param.param.id); });

TEST_F(DownloadTest, AFreshRunThatFailsWithAnHttpErrorLeavesNoPartial) {
  auto done = download();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind(), PackageErrorKind::Io);
  // curl's standard error holds its retry warnings too; the message carries all of it.
  EXPECT_TRUE(done.error().message().starts_with("curl failed for host=" + host() +
                                                 " exit=22: stderr='curl: (22) The requested URL returned error: 404"))
      << done.error().message();
  EXPECT_TRUE(done.error().message().ends_with("\ncurl: (22) The requested URL returned error: 404'"));
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_EQ(mirror_.requests_for("/latest/win-x64").size(), 6u);
}

TEST_F(DownloadTest, ARedirectToPlainHttpIsRefused) {
  mirror_.set_package("x64", "p.msix", package_, false);
  mirror_.set_fault("/latest/win-x64", Fault{Fault::Kind::RedirectToHttp});
  auto done = download();
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(done.error().message().starts_with("curl failed for host=" + host() +
                                                 " exit=1: stderr='curl: (1) "
                                                 "Protocol \"http\" not supported or disabled in libcurl"))
      << done.error().message();
  EXPECT_FALSE(fs::exists(destination()));
  for (const auto& r : mirror_.requests()) EXPECT_EQ(r.path, "/latest/win-x64");
}

TEST_F(DownloadTest, APartialGrowingPastMaxBytesEndsTheCallAndIsDeleted) {
  // Chunked: curl cannot know the size in advance and does not stop by itself.
  mirror_.set_package("x64", "p.msix", package_bytes(64 * 1024 * 1024), false);
  mirror_.set_fault("/latest/win-x64", Fault{Fault::Kind::Chunked});
  const std::uint64_t max_bytes = 1024 * 1024;
  auto done = download(max_bytes);
  ASSERT_FALSE(done.ok());
  const std::string prefix = "curl download exceeded max_bytes=1048576 source=" + host() + " downloaded=";
  ASSERT_TRUE(done.error().message().starts_with(prefix)) << done.error().message();
  EXPECT_GT(std::stoull(done.error().message().substr(prefix.size())), max_bytes);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(destination()));
  EXPECT_EQ(mirror_.requests_for("/latest/win-x64").size(), 1u) << "no fresh retry after an over-size run";
}

TEST_F(DownloadTest, AnOverSizeBodyThatEndsBeforeTheNextPollIsNotPublished) {
  // One byte over, chunked and on loopback: curl is done well within one poll, so only a look at
  // the finished file can tell.
  mirror_.set_package("x64", "p.msix", package_, false);
  mirror_.set_fault("/latest/win-x64", Fault{Fault::Kind::Chunked});
  const std::uint64_t max_bytes = package_.size() - 1;
  CurlSettings slow_polls;
  slow_polls.timing.poll_interval = 10s;
  auto done = download(max_bytes, slow_polls);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message(), "curl download exceeded max_bytes=" + std::to_string(max_bytes) +
                                        " source=" + host() + " downloaded=" + std::to_string(package_.size()));
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(DownloadTest, AStallEndsTheRunAndTheNextCallResumes) {
  mirror_.set_package("x64", "p.msix", package_, false);
  mirror_.set_fault("/latest/win-x64", Fault{Fault::Kind::StallAfter, 65536, 0, 0, 0ms, 1});
  CurlSettings quick;
  quick.download_deadlines.stall_timeout = 1s;
  auto stalled = download(2147483648ull, quick);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().message(), "curl download stalled (no progress) source=" + host() + " downloaded=65536");
  EXPECT_EQ(fs::file_size(partial()), 65536u);

  auto resumed = download(2147483648ull, quick);
  ASSERT_TRUE(resumed.ok()) << resumed.error().message();
  EXPECT_TRUE(read_text(destination()) == package_);
  EXPECT_EQ(mirror_.requests_for("/latest/win-x64").back().range, "bytes=65536-");
}

// The program killed in the middle of a download: its curl goes with it, so nobody writes the
// partial file any more, and the next call resumes from exactly what is there.
TEST_F(DownloadTest, AProgramKilledMidDownloadLeavesNoWriterAndTheNextCallResumes) {
  mirror_.set_package("x64", "p.msix", package_, false);
  mirror_.set_fault("/latest/win-x64", Fault{Fault::Kind::Drip, 0, 0, 16 * 1024, 20ms, 1});
  auto size_now = [&] {
    std::error_code ec;
    const auto size = fs::file_size(partial(), ec);
    return ec ? 0 : size;
  };
  ASSERT_TRUE(wrenlow_test::run_and_kill([&] { (void)download(); }, [&] { return size_now() >= 128 * 1024; }, 20s));
  ASSERT_GE(fs::file_size(partial()), 128 * 1024u);

  std::this_thread::sleep_for(300ms);
  const auto kept = fs::file_size(partial());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(fs::file_size(partial()), kept) << "something still writes the partial file";
  ASSERT_LT(kept, package_.size());

  auto resumed = download();
  ASSERT_TRUE(resumed.ok()) << resumed.error().message();
  EXPECT_TRUE(read_text(destination()) == package_);
  EXPECT_EQ(mirror_.requests_for("/latest/win-x64").back().range, "bytes=" + std::to_string(kept) + "-");
}

TEST_F(DownloadTest, TheTotalDeadlineEndsASlowRunAndKeepsThePartial) {
  mirror_.set_package("x64", "p.msix", package_, false);
  mirror_.set_fault("/latest/win-x64", Fault{Fault::Kind::Drip, 0, 0, 4096, 20ms});
  CurlSettings quick;
  quick.download_deadlines.total_deadline = 800ms;
  auto done = download(2147483648ull, quick);
  ASSERT_FALSE(done.ok());
  const std::string prefix = "curl download exceeded total deadline source=" + host() + " downloaded=";
  ASSERT_TRUE(done.error().message().starts_with(prefix)) << done.error().message();
  EXPECT_EQ(std::to_string(fs::file_size(partial())), done.error().message().substr(prefix.size()));
  EXPECT_GT(fs::file_size(partial()), 0u);
}

TEST_F(DownloadTest, ASecondConcurrentDownloadIsRefusedAtOnce) {
  mirror_.set_package("x64", "p.msix", package_bytes(512 * 1024), false);
  mirror_.set_fault("/latest/win-x64", Fault{Fault::Kind::Drip, 0, 0, 16 * 1024, 20ms});
  auto first = std::async(std::launch::async, [&] { return download(); });
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  for (std::error_code ec; fs::file_size(partial(), ec) == 0 || ec;) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the first download never started";
    std::this_thread::sleep_for(10ms);
  }
  const fs::path other = temp_ / "other" / "second.msix";
  fs::create_directories(other.parent_path());
  write_text(partial_download_path(other), "kept");
  auto second = download_windows_package(mirror_.url("/latest/win-x64"), other, 2147483648ull, {});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), PackageErrorKind::Io);
  EXPECT_EQ(second.error().message(), "another Windows package download is already active");
  EXPECT_EQ(read_text(partial_download_path(other)), "kept");
  auto done = first.get();
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(fs::file_size(destination()), 512u * 1024);
  EXPECT_EQ(mirror_.requests().size(), 1u);
  // Once the first has ended, the flag is free again.
  ASSERT_TRUE(download_windows_package(mirror_.url("/latest/win-x64"), other, 2147483648ull, {}).ok());
}

TEST_F(DownloadTest, PublicationReplacesAnOldFileButNotAFolderInTheWay) {
  mirror_.set_package("x64", "p.msix", package_, false);
  fs::create_directories(destination().parent_path());
  write_text(destination(), "old package");
  ASSERT_TRUE(download().ok());
  EXPECT_TRUE(read_text(destination()) == package_);

  fs::remove(destination());
  fs::create_directories(destination() / "inside");
  auto blocked = download();
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().message().starts_with("remove previous download: Directory not empty"))
      << blocked.error().message();
  EXPECT_TRUE(read_text(partial()) == package_) << "the finished partial stays for the next call";
}

TEST_F(DownloadTest, StagingFolderThatCannotBeMadeFailsBeforeCurl) {
  write_text(temp_ / "file", "x");
  auto done =
      download_windows_package(mirror_.url("/latest/win-x64"), temp_ / "file" / "sub" / "p.msix", 2147483648ull, {});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message(), "create staging dir: Not a directory (os error 20)");
  EXPECT_TRUE(mirror_.requests().empty());
}

TEST(FileDigestTest, StreamsTheFileOrNamesTheStepThatFailed) {
  wrenlow::testing::TempFolder temp;
  write_text(temp / "empty", "");
  auto empty = sha256_file(temp / "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Longer than one 128 KiB read, and not a multiple of it.
  const std::string bytes = package_bytes(3 * 131072 + 5);
  write_text(temp / "big", bytes);
  EXPECT_EQ(*sha256_file(temp / "big"), sha256_hex(bytes));

  auto folder = sha256_file(temp.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "read " + path_to_utf8(temp.path()) + ": Is a directory (os error 21)");
  auto missing = sha256_file(temp / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), PackageErrorKind::Io);
  EXPECT_EQ(missing.error().message(),
            "open " + path_to_utf8(temp / "missing") + ": No such file or directory (os error 2)");
  const std::uint8_t digest[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_encode_digest(digest), "000fa0ff");
}

TEST(PartialPathTest, IsTheDestinationNameWithPartOrDownload) {
  EXPECT_EQ(partial_download_path("/d/Codex.msix"), fs::path("/d/Codex.msix.part"));
  EXPECT_EQ(partial_download_path("/d/"), fs::path("/d/download.part"));
  EXPECT_EQ(partial_download_path("/d/\xff.msix"), fs::path("/d/download.part"));
}

}  // namespace
}  // namespace wrenlow::packages
