// What the package mirror offers this machine: the chosen package, where to fetch it and the
// SHA-256 the mirror's checksums give for it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "chatgpt/chatgpt_context.h"
#include "packages/manifest.h"

namespace wrenlow::chatgpt {

struct MirrorMetadata {
  packages::WindowsPackageSelection selection;
  std::string package_url;
  std::string package_sha256;
};

// "arm64" when the selection's architecture (its entry's name first) says so, else "x64".
std::string package_architecture_name(const packages::WindowsPackageSelection& selection);

// The manifest, then the checksums; the first failure ends it with its Chinese sentence.
Result<MirrorMetadata> fetch_mirror_metadata(const ChatGptContext& context);

}  // namespace wrenlow::chatgpt
