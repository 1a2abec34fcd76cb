// The hand-over's bytes between the two processes, the same on every system.
#include <cstdint>

#include "platform/single_instance.h"

namespace wrenlow::platform {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

bool get_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

bool get_text(std::string_view& in, std::string& out) {
  std::uint32_t len;
  if (!get_u32(in, len) || in.size() < len) return false;
  out.assign(in.substr(0, len));
  in.remove_prefix(len);
  return true;
}

}  // namespace

std::string encode_hand_over(const HandOver& h) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(h.args.size()));
  for (const std::string& a : h.args) {
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  put_u32(out, static_cast<std::uint32_t>(h.cwd.size()));
  out += h.cwd;
  return out;
}

Result<HandOver> decode_hand_over(std::string_view bytes) {
  HandOver h;
  std::uint32_t count;
  if (!get_u32(bytes, count) || count > bytes.size() / 4) return err("damaged hand-over");
  h.args.resize(count);
  for (std::string& a : h.args)
    if (!get_text(bytes, a)) return err("damaged hand-over");
  if (!get_text(bytes, h.cwd) || !bytes.empty()) return err("damaged hand-over");
  return h;
}

}  // namespace wrenlow::platform
