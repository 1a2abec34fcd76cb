// A lossless scanner for TOML text: it cuts a document into statements (blank lines, comment
// lines, table headers, key/value pairs) that together cover every byte exactly once, so that a
// document can be edited statement by statement while every untouched byte stays as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wrenlow::codex_home {

enum class TomlStatementKind {
  ByteOrderMark,  // a UTF-8 byte order mark at the very start
  Blank,          // white space only, then the line ending
  Comment,        // white space, then a comment
  Table,          // [a.b]
  ArrayTable,     // [[a.b]]
  KeyValue,       // a.b = value, the value possibly running over several lines
};

struct TomlStatement {
  TomlStatementKind kind = TomlStatementKind::Blank;
  // The statement's bytes: leading white space through its line ending (none at the end of text).
  std::size_t begin = 0;
  std::size_t end = 0;
  // The header's table path or the pair's key path, with quoting and escapes resolved.
  std::vector<std::string> key;
  // KeyValue only: the value's own text, without the white space and comment around it.
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
  // Table path in force for this statement (the last header above it; empty at top level).
  std::vector<std::string> table;
  // The key path from the document root: `table` followed by `key` for a pair, `key` for a header.
  std::vector<std::string> full_key() const;
};

// Scans `text`, which should already be known to be valid TOML; text the scanner cannot follow
// gives an English diagnostic.
Result<std::vector<TomlStatement>> scan_toml(std::string_view text);

}  // namespace wrenlow::codex_home
