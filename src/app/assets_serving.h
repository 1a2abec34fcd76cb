// How the shell's app protocol answers the page from the embedded asset table: which file a
// request path names, its content type, and the content-security policy sent with HTML pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.h"
#include "base/result.h"

namespace wrenlow::app {

struct AssetResponse {
  std::string key;                                     // the table key that answered
  std::string body;                                    // uncompressed bytes
  std::string content_type;                            // by file name
  std::optional<std::string> content_security_policy;  // HTML pages only
};

// The request path with one trailing "/" removed, percent-decoded, one leading "/" removed; an
// empty result names the entry page "index.html".
std::string asset_path_for_request(std::string_view request_path);

// The content type of a file, by the extension of its key.
std::string_view content_type_for(std::string_view key);

// `policy` (directives separated by ";") with the script hashes added: "script-src" is added when
// missing, "'self'" is added to it when missing, then the hashes. With no hashes the directives
// come back unchanged.
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

// Answers one request of the page: the file the path names, else the path + ".html", else the
// path + "/index.html", else the entry page. Fails when the file found does not decompress (a
// table the build made never does).
Result<AssetResponse> serve_asset(const EmbeddedAssetTable& table, std::string_view policy,
                                  std::string_view request_path);

}  // namespace wrenlow::app
