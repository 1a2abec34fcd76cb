// The package download and the file digest against the plain tools on the same data, in one run:
// a 200 MB package from the loopback mirror through download_windows_package and through a bare
// "curl -o", and sha256_file against sha256sum. Prints the times and their ratios (goals: at most
// 1.02 for the download, 1.05 for the digest).
//
//   packages_bench [megabytes] [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/mirror/curl_environment.h"
#include "fakes/mirror/fake_mirror.h"
#include "packages/download.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace wrenlow::packages;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The plain tools run without the library's runner: spawned and waited for directly.
double run_tool(const std::string& program, std::vector<std::string> args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "%s cannot start\n", program.c_str());
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", program.c_str());
    std::exit(1);
  }
  return took;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const auto& environment = wrenlow_test::curl_environment();
  wrenlow::platform::ignore_broken_pipe_signal();
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;

  std::string pattern = (fs::temp_directory_path() / "wrenlow-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path package = dir / "package.msix";
  {
    std::ofstream out(package, std::ios::binary);
    std::string block(1 << 20, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t m = 0; m < megabytes; ++m) {
      for (auto& b : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<char>(x);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  wrenlow_test::FakeMirror mirror(environment.ca());
  mirror.set_file("/latest/win-x64", package);
  const std::string url = mirror.url("/latest/win-x64");

  std::vector<double> library, bare, digest, sha256sum;
  // The order alternates between rounds, so neither side always runs on a warmer cache.
  for (int round = 0; round < rounds; ++round) {
    std::error_code ignored;
    auto through_library = [&] {
      const fs::path dest = dir / "downloads" / "out.msix";
      fs::remove(dest, ignored);
      const auto start = Clock::now();
      auto done = download_windows_package(url, dest, 2147483648ull, [](std::uint64_t) {});
      library.push_back(seconds_since(start));
      if (!done.ok()) {
        std::fprintf(stderr, "download failed: %s\n", done.error().message().c_str());
        std::exit(1);
      }
    };
    auto through_curl = [&] {
      fs::remove(dir / "bare.msix", ignored);
      bare.push_back(run_tool("curl", {"-s", "-o", (dir / "bare.msix").string(), url}));
    };
    auto through_digest = [&] {
      const auto start = Clock::now();
      auto hex = sha256_file(package);
      digest.push_back(seconds_since(start));
      if (!hex.ok()) std::exit(1);
    };
    auto through_sha256sum = [&] { sha256sum.push_back(run_tool("sha256sum", {package.string()})); };
    if (round % 2 == 0) {
      through_library();
      through_curl();
      through_digest();
      through_sha256sum();
    } else {
      through_curl();
      through_library();
      through_sha256sum();
      through_digest();
    }
  }

  const double mb = static_cast<double>(megabytes);
  std::printf("package download, %zu MB, %d rounds (median seconds)\n", megabytes, rounds);
  std::printf("  download_windows_package %.3f s (%.0f MB/s)\n", median(library), mb / median(library));
  std::printf("  bare curl -o             %.3f s (%.0f MB/s)\n", median(bare), mb / median(bare));
  std::printf("  ratio                    %.3f (goal <= 1.02)\n", median(library) / median(bare));
  std::printf("file digest, %zu MB\n", megabytes);
  std::printf("  sha256_file              %.3f s (%.0f MB/s)\n", median(digest), mb / median(digest));
  std::printf("  sha256sum                %.3f s (%.0f MB/s)\n", median(sha256sum), mb / median(sha256sum));
  std::printf("  ratio                    %.3f (goal <= 1.05)\n", median(digest) / median(sha256sum));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
