// A login code drawn by the program is read back by a real QR reader: the SVG rasterised by
// rsvg-convert, the picture decoded by zbarimg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "connect/commands/weixin_desktop.h"
#include "integration/codex_home/threads/codex_cli.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;

bool on_path(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

TEST(LoginQrDecode, TheDrawnCodeReadsBackAsItsContent) {
  if (!on_path("rsvg-convert") || !on_path("zbarimg")) {
    if (wrenlow::testing::running_under_ci()) FAIL() << "rsvg-convert and zbarimg are missing (scripts/bootstrap)";
    GTEST_SKIP() << "rsvg-convert or zbarimg is not installed";
  }
  const fs::path dir = fs::temp_directory_path() / ("wrenlow-qr-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const std::string& content : std::vector<std::string>{
           "https://liteapp.weixin.example/q/7GiQu1?qrcode=0f3c9a&bot_type=3", "x", std::string(600, 'a') + "末尾"}) {
    auto svg = render_login_qr_svg(content);
    ASSERT_TRUE(svg.ok()) << content;
    std::ofstream(dir / "code.svg", std::ios::binary) << *svg;
    const std::string png = (dir / "code.png").string();
    ASSERT_EQ(std::system(("rsvg-convert -o " + png + " " + (dir / "code.svg").string()).c_str()), 0);
    // Binary: the bytes as encoded, not guessed into another character set.
    std::string decoded = run_output("zbarimg --raw -q -Sbinary " + png);
    while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
    EXPECT_EQ(decoded, content);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wrenlow::connect
