// The one rule for every iLink bot API base URL the program accepts.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "connect/error_chain.h"

namespace wrenlow::connect {

// HTTPS only, no user information, query or fragment, and no host that names this machine or a
// private network (an address written in any form a browser reads as one, an IPv4-mapped IPv6
// address judged by the IPv4 rules). Blank input means the built-in origin. The result is the
// serialised URL without trailing "/".
Result<std::string, ErrorChain> validate_weixin_base_url(std::string_view text);

}  // namespace wrenlow::connect
