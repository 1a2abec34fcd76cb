// The login code's image: the exact drawing of a given matrix, and what the encoder gives for
// real contents.
#include <gtest/gtest.h>

#include "connect/commands/weixin_desktop.h"

namespace wrenlow::connect {
namespace {

TEST(LoginQrSvg, AFixedMatrixIsDrawnExactly) {
  // One module: 9 with the quiet zone, 36 px each (the image is never under 320 px).
  EXPECT_EQ(login_qr_svg({{true}}),
            "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
            "width=\"324\" height=\"324\" viewBox=\"0 0 324 324\" shape-rendering=\"crispEdges\"><rect x=\"0\" "
            "y=\"0\" width=\"324\" height=\"324\" fill=\"#ffffff\"/><path fill=\"#111827\" "
            "d=\"M144 144h36v36H144V144\"/></svg>");
  // Dark modules row by row, left to right; light ones draw nothing.
  EXPECT_EQ(login_qr_svg({{true, false, true}, {false, true, false}, {false, false, false}}),
            "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
            "width=\"330\" height=\"330\" viewBox=\"0 0 330 330\" shape-rendering=\"crispEdges\"><rect x=\"0\" "
            "y=\"0\" width=\"330\" height=\"330\" fill=\"#ffffff\"/><path fill=\"#111827\" "
            "d=\"M120 120h30v30H120V120M180 120h30v30H180V120M150 150h30v30H150V150\"/></svg>");
}

TEST(LoginQrSvg, RealContentsGiveOneLineImagesOfAtLeast320Pixels) {
  // 30 bytes need version 3 at level M: 29 modules, 37 with the quiet zone, 9 px each.
  auto v3 = render_login_qr_svg("  https://liteapp.example/q/qr-1\n");
  ASSERT_TRUE(v3.ok());
  EXPECT_NE(v3->find("width=\"333\" height=\"333\" viewBox=\"0 0 333 333\""), std::string::npos);
  EXPECT_EQ(v3->find('\n'), std::string::npos);
  EXPECT_TRUE(v3->ends_with("</svg>"));
  // Surrounding white space is not part of the code, and the same content draws the same image.
  EXPECT_EQ(*v3, *render_login_qr_svg("https://liteapp.example/q/qr-1"));
  EXPECT_NE(*v3, *render_login_qr_svg("https://liteapp.example/q/qr-2"));

  for (std::size_t size : {1u, 100u, 2000u}) {
    auto svg = render_login_qr_svg(std::string(size, 'x'));
    ASSERT_TRUE(svg.ok()) << size;
    const std::size_t at = svg->find("width=\"") + 7;
    EXPECT_GE(std::stoul(svg->substr(at)), 320u) << size;
  }

  auto too_long = render_login_qr_svg(std::string(3000, 'x'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().plain_text(), "无法编码微信登录二维码");
}

}  // namespace
}  // namespace wrenlow::connect
