// The package mirror's list of SHA-256 digests, in the line form of the sha256sum tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "packages/error.h"

namespace wrenlow::packages {

struct ChecksumEntry {
  std::string sha256;     // 64 hexadecimal digits, letters in lower case
  std::string file_name;  // as written, without the leading "*" characters

  bool operator==(const ChecksumEntry&) const = default;
};

// Every entry in the order of the lines; the first malformed line fails the whole list.
PackageResult<std::vector<ChecksumEntry>> parse_checksums(std::string_view text);

// The digest of the one .msix entry whose file name is `{moniker}.msix` (any folder, any ASCII
// case).
PackageResult<std::string> find_msix_checksum(std::string_view text, std::string_view moniker);

}  // namespace wrenlow::packages
