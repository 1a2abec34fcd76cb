#include "codex_home/config/toml_document.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <toml++/toml.h>

#include "codex_home/config/toml_escape.h"

namespace wrenlow::codex_home {
namespace {

bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool is_header(const TomlStatement& st) {
  return st.kind == TomlStatementKind::Table || st.kind == TomlStatementKind::ArrayTable;
}

TomlValue convert(const toml::node& node) {
  TomlValue v;
  if (const toml::table* table = node.as_table()) {
    v.kind = table->is_inline() ? TomlKind::InlineTable : TomlKind::Table;
    std::vector<std::pair<std::string_view, const toml::node*>> members;
    for (auto&& [key, child] : *table) members.emplace_back(key.str(), &child);
    // The parser keeps members sorted by key; put them back in the order the text gives them.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
      const auto& sa = a.second->source().begin;
      const auto& sb = b.second->source().begin;
      return sa.line != sb.line ? sa.line < sb.line : sa.column < sb.column;
    });
    for (const auto& [key, child] : members) v.entries.push_back({std::string(key), convert(*child)});
  } else if (const toml::array* array = node.as_array()) {
    v.kind = TomlKind::Array;
    for (const toml::node& item : *array) v.items.push_back(convert(item));
  } else if (const auto* s = node.as_string()) {
    v.kind = TomlKind::String;
    v.string = s->get();
  } else if (const auto* b = node.as_boolean()) {
    v.kind = TomlKind::Boolean;
    v.boolean = b->get();
  } else if (const auto* i = node.as_integer()) {
    v.kind = TomlKind::Integer;
    v.integer = i->get();
  } else if (const auto* f = node.as_floating_point()) {
    v.kind = TomlKind::Float;
    v.floating = f->get();
  } else {
    v.kind = TomlKind::Datetime;
  }
  return v;
}

bool blank_line_text(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

}  // namespace

const TomlValue* TomlValue::find(std::string_view key) const {
  if (!is_table_like()) return nullptr;
  for (const TomlEntry& e : entries) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

TomlDocument::TomlDocument() = default;

Result<TomlDocument> TomlDocument::parse(std::string_view text) {
  TomlDocument doc;
  WRENLOW_TRY_STATUS(doc.load(std::string(text)));
  return doc;
}

Status<> TomlDocument::load(std::string text) {
  TomlValue root;
  try {
    const toml::table table = toml::parse(std::string_view(text));
    root = convert(table);
  } catch (const toml::parse_error& e) {
    return err("TOML: " + std::string(e.description()));
  } catch (const std::exception& e) {
    return err("TOML: " + std::string(e.what()));
  }
  WRENLOW_TRY(auto statements, scan_toml(text));
  const std::size_t lf = text.find('\n');
  newline_ = (lf != std::string::npos && lf > 0 && text[lf - 1] == '\r') ? "\r\n" : "\n";
  text_ = std::move(text);
  statements_ = std::move(statements);
  root_ = std::move(root);
  return Ok{};
}

Status<> TomlDocument::apply(std::vector<Splice> splices) {
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  std::string out;
  std::size_t at = 0;
  for (const Splice& s : splices) {
    out.append(text_, at, s.begin - at);
    out += s.replacement;
    at = s.end;
  }
  out.append(text_, at, std::string::npos);
  return load(std::move(out));
}

const TomlValue* TomlDocument::find_path(const std::vector<std::string>& path) const {
  const TomlValue* v = &root_;
  for (const std::string& key : path) {
    v = v->find(key);
    if (v == nullptr) return nullptr;
  }
  return v;
}

std::size_t TomlDocument::section_content_end(std::size_t header_index) const {
  std::size_t end = statements_[header_index].end;
  for (std::size_t i = header_index + 1; i < statements_.size() && !is_header(statements_[i]); ++i) {
    if (statements_[i].kind == TomlStatementKind::KeyValue) end = statements_[i].end;
  }
  return end;
}

std::vector<TomlDocument::Splice> TomlDocument::removals(const std::vector<std::string>& path) const {
  std::vector<Splice> out;
  bool in_removed_section = false;
  for (std::size_t i = 0; i < statements_.size(); ++i) {
    const TomlStatement& st = statements_[i];
    if (is_header(st)) {
      in_removed_section = starts_with(st.key, path);
      // The section goes up to its last pair; comments and blank lines after it stay, since
      // they usually introduce whatever follows.
      if (in_removed_section) out.push_back({st.begin, section_content_end(i), ""});
    } else if (st.kind == TomlStatementKind::KeyValue && !in_removed_section && starts_with(st.full_key(), path)) {
      out.push_back({st.begin, st.end, ""});
    }
  }
  return out;
}

TomlDocument::Splice TomlDocument::insertion(std::size_t pos, std::string block, bool blank_before,
                                             bool blank_after) const {
  if (newline_ == "\r\n") {
    std::string converted;
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (block[i] == '\n' && (i == 0 || block[i - 1] != '\r')) converted += '\r';
      converted += block[i];
    }
    block = std::move(converted);
  }
  const std::size_t bom = (!statements_.empty() && statements_[0].kind == TomlStatementKind::ByteOrderMark) ? 3 : 0;
  std::string prefix;
  if (pos > bom) {
    if (text_[pos - 1] != '\n') {
      prefix = newline_;
      if (blank_before) prefix += newline_;
    } else if (blank_before) {
      // The line that ends at pos - 1.
      std::size_t from = 0;
      if (pos >= 2) {
        const std::size_t previous = text_.rfind('\n', pos - 2);
        if (previous != std::string::npos) from = previous + 1;
      }
      from = std::max(from, bom);
      if (!blank_line_text(std::string_view(text_).substr(from, pos - 1 - from))) prefix = newline_;
    }
  }
  std::string suffix;
  if (blank_after && pos < text_.size()) {
    const std::size_t line_end = text_.find('\n', pos);
    const std::size_t to = line_end == std::string::npos ? text_.size() : line_end;
    if (!blank_line_text(std::string_view(text_).substr(pos, to - pos))) suffix = newline_;
  }
  return {pos, pos, prefix + block + suffix};
}

std::string TomlDocument::pair_line(std::string_view indent, std::string_view key, std::string_view value_text) const {
  return std::string(indent) + toml_key_text(key) + " = " + std::string(value_text) + "\n";
}

std::optional<std::string> TomlDocument::top_level_value_text(std::string_view key) const {
  for (const TomlStatement& st : statements_) {
    if (st.kind == TomlStatementKind::KeyValue && st.table.empty() && st.key.size() == 1 && st.key[0] == key) {
      return text_.substr(st.value_begin, st.value_end - st.value_begin);
    }
  }
  return std::nullopt;
}

Status<> TomlDocument::set_top_level_value(std::string_view key, std::string_view value_text) {
  const std::vector<std::string> path{std::string(key)};
  std::vector<Splice> defs = removals(path);
  if (defs.size() == 1) {
    for (const TomlStatement& st : statements_) {
      if (st.kind == TomlStatementKind::KeyValue && st.begin == defs[0].begin && st.table.empty() && st.key == path) {
        TomlDocument next = *this;
        WRENLOW_TRY_STATUS(next.apply({{st.value_begin, st.value_end, std::string(value_text)}}));
        *this = std::move(next);
        return Ok{};
      }
    }
  }
  TomlDocument next = *this;
  if (!defs.empty()) WRENLOW_TRY_STATUS(next.apply(std::move(defs)));
  std::size_t pos = (!next.statements_.empty() && next.statements_[0].kind == TomlStatementKind::ByteOrderMark) ? 3 : 0;
  std::string indent;
  for (const TomlStatement& st : next.statements_) {
    if (is_header(st)) break;
    if (st.kind == TomlStatementKind::KeyValue) {
      pos = st.end;
      const std::string_view line = std::string_view(next.text_).substr(st.begin, st.end - st.begin);
      indent = std::string(line.substr(0, line.find_first_not_of(" \t")));
    }
  }
  WRENLOW_TRY_STATUS(next.apply({next.insertion(pos, next.pair_line(indent, key, value_text), false, false)}));
  *this = std::move(next);
  return Ok{};
}

Status<> TomlDocument::remove_top_level(std::string_view key) {
  std::vector<Splice> defs = removals({std::string(key)});
  if (defs.empty()) return Ok{};
  TomlDocument next = *this;
  WRENLOW_TRY_STATUS(next.apply(std::move(defs)));
  *this = std::move(next);
  return Ok{};
}

bool TomlDocument::has_table_header(const std::vector<std::string>& path) const {
  return std::any_of(statements_.begin(), statements_.end(),
                     [&](const TomlStatement& st) { return st.kind == TomlStatementKind::Table && st.key == path; });
}

namespace {
std::string header_text(const std::vector<std::string>& path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '.';
    out += toml_key_text(path[i]);
  }
  return out + "]\n";
}
}  // namespace

Status<> TomlDocument::add_table(const std::vector<std::string>& path) {
  TomlDocument next = *this;
  WRENLOW_TRY_STATUS(next.apply({next.insertion(next.text_.size(), header_text(path), true, false)}));
  *this = std::move(next);
  return Ok{};
}

Status<> TomlDocument::replace_table(const std::vector<std::string>& path, const TomlDocument& source) {
  std::string block;
  for (std::size_t i = 0; i < source.statements_.size(); ++i) {
    const TomlStatement& st = source.statements_[i];
    if (!is_header(st) || !starts_with(st.key, path)) continue;
    if (!block.empty()) block += "\n";
    block.append(source.text_, st.begin, source.section_content_end(i) - st.begin);
    if (block.back() != '\n') block += "\n";
  }
  if (block.empty()) return err("TOML edit: the source has no table section to copy");

  std::vector<Splice> defs = removals(path);
  // Where the first old header stood, in the text that remains after the removals.
  std::optional<std::size_t> anchor;
  for (const TomlStatement& st : statements_) {
    if (is_header(st) && starts_with(st.key, path)) {
      std::size_t removed_before = 0;
      for (const Splice& s : defs) {
        if (s.end <= st.begin) removed_before += s.end - s.begin;
      }
      anchor = st.begin - removed_before;
      break;
    }
  }
  TomlDocument next = *this;
  if (!defs.empty()) WRENLOW_TRY_STATUS(next.apply(std::move(defs)));
  Splice add{0, 0, ""};
  if (anchor) {
    add = next.insertion(*anchor, block, false, false);
  } else {
    // Next to the sections of the parent table when there are any, else at the end.
    std::size_t pos = next.text_.size();
    bool beside_parent = false;
    const std::vector<std::string> parent(path.begin(), path.end() - (path.empty() ? 0 : 1));
    if (!parent.empty()) {
      for (std::size_t i = 0; i < next.statements_.size(); ++i) {
        if (is_header(next.statements_[i]) && starts_with(next.statements_[i].key, parent)) {
          pos = next.section_content_end(i);
          beside_parent = true;
        }
      }
    }
    add = next.insertion(pos, block, true, beside_parent);
  }
  WRENLOW_TRY_STATUS(next.apply({std::move(add)}));
  *this = std::move(next);
  return Ok{};
}

Status<> TomlDocument::set_table_value(const std::vector<std::string>& path, std::string_view key,
                                       std::string_view value_text) {
  auto header_index = [&](const TomlDocument& doc) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < doc.statements_.size(); ++i) {
      if (doc.statements_[i].kind == TomlStatementKind::Table && doc.statements_[i].key == path) return i;
    }
    return std::nullopt;
  };
  if (!header_index(*this)) return err("TOML edit: no table section to set a value in");
  std::vector<std::string> full = path;
  full.emplace_back(key);
  std::vector<Splice> defs = removals(full);
  if (defs.size() == 1) {
    for (const TomlStatement& st : statements_) {
      if (st.kind == TomlStatementKind::KeyValue && st.begin == defs[0].begin && st.table == path &&
          st.key.size() == 1 && st.key[0] == key) {
        TomlDocument next = *this;
        WRENLOW_TRY_STATUS(next.apply({{st.value_begin, st.value_end, std::string(value_text)}}));
        *this = std::move(next);
        return Ok{};
      }
    }
  }
  TomlDocument next = *this;
  if (!defs.empty()) WRENLOW_TRY_STATUS(next.apply(std::move(defs)));
  const auto index = header_index(next);
  if (!index) return err("TOML edit: no table section to set a value in");
  const std::size_t pos = next.section_content_end(*index);
  std::string indent;
  for (std::size_t i = *index + 1; i < next.statements_.size() && !is_header(next.statements_[i]); ++i) {
    const TomlStatement& st = next.statements_[i];
    if (st.kind != TomlStatementKind::KeyValue) continue;
    const std::string_view line = std::string_view(next.text_).substr(st.begin, st.end - st.begin);
    indent = std::string(line.substr(0, line.find_first_not_of(" \t")));
  }
  WRENLOW_TRY_STATUS(next.apply({next.insertion(pos, next.pair_line(indent, key, value_text), false, false)}));
  *this = std::move(next);
  return Ok{};
}

}  // namespace wrenlow::codex_home
