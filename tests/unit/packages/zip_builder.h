// MSIX-like ZIP archives for tests, written with libzip: members under any name (hostile ones
// included), stored or deflated, and folder entries.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>
#include "base/path_text.h"

namespace wrenlow::packages::testing {

struct ZipMember {
  std::string name;
  std::string bytes;
  bool folder = false;  // a folder entry: `name` gets its trailing slash from libzip
  bool stored = false;  // not compressed, so its bytes appear as they are in the file
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* archive = zip_open(wrenlow::path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << "zip_open " << error;
  for (const ZipMember& member : members) {
    zip_int64_t index = -1;
    if (member.folder) {
      index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source = zip_source_buffer(archive, member.bytes.data(), member.bytes.size(), 0);
      ASSERT_NE(source, nullptr);
      index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) zip_source_free(source);
    }
    ASSERT_GE(index, 0) << member.name << ": " << zip_strerror(archive);
    if (member.stored) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

}  // namespace wrenlow::packages::testing
