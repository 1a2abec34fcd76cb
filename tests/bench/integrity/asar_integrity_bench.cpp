// The integrity check of a 200 MB app.asar against sha256sum of the same bytes, in one run: the
// check hashes every packed file twice (whole and block by block) and first searches the entry
// executable for its record, once with a small executable and once with one of the app's size
// (150 MB). Prints the times (best of the rounds, after one warm-up each) and the ratios (goal: at
// most 1.1).
//
//   asar_integrity_bench [megabytes] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "asar_integrity_archive.h"
#include "packages/asar_integrity.h"
#include "packages/process.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace wrenlow::packages;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double time_sha256sum(const fs::path& file) {
  Command command;
  command.program = "sha256sum";
  command.args = {file.string()};
  command.stdin_mode = wrenlow::platform::StdinMode::Null;
  command.stdout_mode = wrenlow::platform::OutputMode::Pipe;
  WatchTiming timing;
  timing.poll_interval = std::chrono::milliseconds(1);
  const auto start = Clock::now();
  auto run = run_with_deadlines(std::move(command), {std::nullopt, std::chrono::minutes(5)}, timing);
  const double took = seconds_since(start);
  if (!run.ok() || run->exit_code() != 0) {
    std::fprintf(stderr, "sha256sum failed\n");
    std::exit(1);
  }
  return took;
}

double time_check(const fs::path& root, const fs::path& archive) {
  const auto start = Clock::now();
  const auto verified = verify_asar_integrity(root, archive);
  const double took = seconds_since(start);
  if (!verified.ok()) {
    std::fprintf(stderr, "the check refused the archive: %s\n", display_package_error(verified.error()).c_str());
    std::exit(1);
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path folder = fs::temp_directory_path() /
                          ("wrenlow-asar-bench-" + std::to_string(wrenlow::platform::current_process_id().value));
  const fs::path root = folder / "install";
  const fs::path archive = root / "resources" / "app.asar";
  fs::create_directories(archive.parent_path());

  // Like an app's archive: one large bundle, a few middling files, many small ones.
  testing::AsarIntegrityArchive built;
  const std::uint64_t total = megabytes * 1000 * 1000;
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  const auto bytes_of = [&](std::uint64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (auto& b : bytes) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      b = static_cast<char>(seed);
    }
    return bytes;
  };
  built.add_file("dist/main.bundle.js", bytes_of(total / 2));
  for (int i = 0; i < 20; ++i) built.add_file("dist/chunks/chunk-" + std::to_string(i) + ".js", bytes_of(total / 50));
  for (int i = 0; built.content.size() < total; ++i) {
    built.add_file("node_modules/m" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".js",
                   bytes_of(std::min<std::uint64_t>(37 * 1024 + static_cast<std::uint64_t>(i % 13) * 4096,
                                                    total - built.content.size())));
  }
  {
    std::ofstream out(archive, std::ios::binary);
    const std::string bytes = built.bytes();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const double archive_mb = static_cast<double>(fs::file_size(archive)) / 1e6;
  const auto write_executable = [&](std::size_t filler) {
    std::ofstream out(root / "ChatGPT.exe", std::ios::binary | std::ios::trunc);
    const std::string executable =
        std::string(filler, '\x90') + testing::integrity_record(built.header_hash()) + std::string(1000, '\xCC');
    out.write(executable.data(), static_cast<std::streamsize>(executable.size()));
  };

  time_sha256sum(archive);
  double best_sum = 1e9;
  for (int round = 0; round < rounds; ++round) best_sum = std::min(best_sum, time_sha256sum(archive));
  std::printf("archive %.1f MB, best of %d rounds\n", archive_mb, rounds);
  std::printf("sha256sum of the archive            %.3f s  (%.0f MB/s)\n", best_sum, archive_mb / best_sum);
  for (const std::size_t filler : {std::size_t{1000 * 1000}, std::size_t{150 * 1000 * 1000}}) {
    write_executable(filler);
    time_check(root, archive);
    double best_check = 1e9;
    for (int round = 0; round < rounds; ++round) best_check = std::min(best_check, time_check(root, archive));
    std::printf("verify_asar_integrity, %3.0f MB executable  %.3f s  ratio %.2f  (goal <= 1.1)\n",
                static_cast<double>(filler) / 1e6, best_check, best_check / best_sum);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
