#include "properties.h"

#include <cctype>

#include "json/json.h"
#include "records/config_journal.h"
#include "records/login_session.h"
#include "records/weixin_connect.h"
#include "records/worker_control.h"
#include "unit/json/sample_records.h"

namespace wrenlow::json::testing {

namespace {

// Ends in " at line L column C", L from 1.
bool has_position(std::string_view text) {
  auto digits_at_end = [&text] {
    std::size_t n = 0;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[text.size() - 1 - n]))) ++n;
    const std::string_view d = text.substr(text.size() - n);
    text.remove_suffix(n);
    return d;
  };
  if (digits_at_end().empty()) return false;
  if (!text.ends_with(" column ")) return false;
  text.remove_suffix(8);
  const std::string_view line = digits_at_end();
  return !line.empty() && line.front() != '0' && text.ends_with(" at line ");
}

std::string check_tree(std::string_view input) {
  auto merged = parse(input, {.duplicates = Duplicates::keep_last});
  auto strict = parse(input);
  if (strict && !(merged && merged.value() == strict.value())) return "refusing duplicates changed a tree";
  if (!merged) return has_position(merged.error()) ? "" : "failure without position: " + merged.error();
  for (Style style : {Style::compact, Style::pretty}) {
    const std::string text = to_json(merged.value(), style);
    auto again = parse(text);
    if (!again) return "written tree does not read: " + again.error() + "\n" + text;
    if (!(again.value() == merged.value())) return "tree changed on a round trip: " + text;
    if (to_json(again.value(), style) != text) return "tree written differently the second time: " + text;
  }
  return "";
}

template <class R>
std::string check_record(std::string_view input, const Result<Value>& tree) {
  auto read = from_json<R>(input);
  if (!read) return has_position(read.error()) ? "" : "failure without position: " + read.error();
  auto text = try_to_json(read.value());
  if (!text) return "record read from text does not write: " + text.error();
  for (Style style : {Style::compact, Style::pretty}) {
    auto written = try_to_json(read.value(), style);
    auto again = from_json<R>(written.value());
    if (!again) return "written record does not read: " + again.error() + "\n" + written.value();
    auto text2 = try_to_json(again.value());
    if (text2.value() != text.value()) return "record changed on a round trip: " + text.value() + " / " + text2.value();
  }
  if (tree) {
    auto from_tree = from_value<R>(tree.value());
    if (!from_tree) return "read from text but not from its tree: " + from_tree.error();
    if (try_to_json(from_tree.value()).value() != text.value()) return "text and tree read differently: " + text.value();
  }
  return "";
}

}  // namespace

std::string check_properties(std::string_view input) {
  std::string broken = check_tree(input);
  if (!broken.empty()) return broken;
  const auto tree = parse(input, {.duplicates = Duplicates::keep_last});
  for (const std::string& b : {
           check_record<sample::WeixinUpdates>(input, tree),
           check_record<sample::Pending>(input, tree),
           check_record<records::PersistedSessionRecord>(input, tree),
           check_record<records::ConnectState>(input, tree),
           check_record<sample::ConfigJournal>(input, tree),
           check_record<records::OriginalAccount>(input, tree),
           check_record<sample::WeixinConnectSettings>(input, tree),
           check_record<records::Response>(input, tree),
       })
    if (!b.empty()) return b;
  return "";
}

}  // namespace wrenlow::json::testing
