// An HTTP status as the iLink failures quote it.
#pragma once

#include <string>

namespace wrenlow::connect {

// "502 Bad Gateway"; "<code> <unknown status code>" for a code without a standard phrase.
std::string http_status_text(long status);

}  // namespace wrenlow::connect
