// An editable TOML document that keeps its text: comments, blank lines, spacing, quoting and
// order of everything an edit does not touch survive byte for byte, and a document that was not
// edited renders exactly as it was read. Values are read through a validating TOML parser; edits
// work on the text, statement by statement, and every edit is checked by parsing its result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "codex_home/config/toml_scanner.h"

namespace wrenlow::codex_home {

enum class TomlKind {
  String,
  Boolean,
  Integer,
  Float,
  Datetime,     // offset or local date-time, date or time
  Array,        // arrays of values and arrays of tables alike
  InlineTable,  // { ... } on one line
  Table,        // a section with a bracketed header, or a table made by dotted keys
};

struct TomlEntry;

// A value read out of a document (a copy; it does not follow later edits).
struct TomlValue {
  TomlKind kind = TomlKind::Table;
  std::string string;
  bool boolean = false;
  std::int64_t integer = 0;
  double floating = 0;
  std::vector<TomlValue> items;    // Array
  std::vector<TomlEntry> entries;  // InlineTable and Table, in document order

  // The entry of a table or inline table, or nullptr (also for any other kind).
  const TomlValue* find(std::string_view key) const;
  bool is_table_like() const { return kind == TomlKind::Table || kind == TomlKind::InlineTable; }
};

struct TomlEntry {
  std::string key;
  TomlValue value;
};

class TomlDocument {
 public:
  // An empty document.
  TomlDocument();

  // Reads TOML text. A text the parser refuses gives its (English) diagnostic.
  static Result<TomlDocument> parse(std::string_view text);

  // The document as text; unchanged documents give back exactly the text they were read from.
  const std::string& render() const { return text_; }

  const TomlValue& root() const { return root_; }
  // The value at a key path from the root, or nullptr.
  const TomlValue* find_path(const std::vector<std::string>& path) const;
  const TomlValue* find(std::string_view top_level_key) const { return root_.find(top_level_key); }

  // The source text of a top-level value written as a plain `key = value` pair, else none.
  std::optional<std::string> top_level_value_text(std::string_view key) const;

  // Gives the top-level `key` the value written as TOML text (e.g. "\"gpt\"" or "true"). A plain
  // pair keeps its key, spacing and comment and only its value changes; a key defined in any other
  // form (dotted keys, a table section) is removed and written again as one pair.
  Status<> set_top_level_value(std::string_view key, std::string_view value_text);
  // Removes a top-level key in every form: a pair, dotted pairs below it, its table sections and
  // the sections of its sub-tables and arrays of tables. An absent key is no change.
  Status<> remove_top_level(std::string_view key);

  // True when a [path] header exists for exactly this table.
  bool has_table_header(const std::vector<std::string>& path) const;
  // Adds an empty [path] section at the end of the document.
  Status<> add_table(const std::vector<std::string>& path);
  // Replaces the table at `path` with its sub-tables by the sections that `source` holds for the
  // same path: everything the document said under that path is dropped, and the source's header
  // sections under it are copied in (at the place of the old header when there was one).
  Status<> replace_table(const std::vector<std::string>& path, const TomlDocument& source);
  // Sets `key` inside the [path] section to the value written as TOML text.
  Status<> set_table_value(const std::vector<std::string>& path, std::string_view key, std::string_view value_text);

 private:
  struct Splice {
    std::size_t begin;
    std::size_t end;
    std::string replacement;
  };

  Status<> load(std::string text);
  Status<> apply(std::vector<Splice> splices);
  // Ranges of every statement that defines something at or below `path` (header sections whole).
  std::vector<Splice> removals(const std::vector<std::string>& path) const;
  // Puts `block` (complete lines) at `pos`, fixing up the line ending before it and, if asked, the
  // blank lines around it.
  Splice insertion(std::size_t pos, std::string block, bool blank_before, bool blank_after) const;
  std::string pair_line(std::string_view indent, std::string_view key, std::string_view value_text) const;
  // The end of a section's last pair (or of its header when it has none).
  std::size_t section_content_end(std::size_t header_index) const;

  std::string text_;
  std::vector<TomlStatement> statements_;
  TomlValue root_;
  std::string newline_ = "\n";
};

}  // namespace wrenlow::codex_home
