#include "properties.h"

#include <cctype>

#include "codex_home/threads/thread_journal.h"
#include "json/json.h"
#include "packages/records.h"
#include "records/chatgpt_app.h"
#include "records/config_journal.h"
#include "records/ilink_replies.h"
#include "records/login_session.h"
#include "records/weixin_connect.h"
#include "records/worker_control.h"

namespace wrenlow::json::testing {

namespace {

template <class... Rs>
struct Records {};

// Every record the program reads or writes at a boundary, plus the nested iLink records, whose
// array form has rules of its own.
using ProgramRecords = Records<
    records::GatewayUsageResponse, records::WeixinQrCode, records::WeixinQrStatus, records::WeixinUpdates,
    records::WeixinMessage, records::WeixinMessageItem, records::WeixinReferenceMessage, records::WeixinSendResponse,
    records::WeixinConnectSettings, records::WeixinConnectStatus, records::ConnectState, records::WeixinSettingsInput,
    records::WeixinSettingsView, records::WeixinQrView, records::WeixinRuntimeStatus, records::Endpoint,
    records::Request, records::Response, records::ConfigJournal, records::OriginalAccount,
    records::PersistedSessionRecord, records::WriteRealCodexConfigInput, records::CodexAccountStatus,
    records::CodexConfigPaths, records::ManagedInstallRecord, records::CodexInstallResult, records::CodexUpdateResult,
    records::CodexUpdateCheck, records::CodexInstallationStatus, records::CodexOpenResult,
    records::CodexLocalizationRepair, records::CodexInstallProgress, records::CodexUpdateProgress, records::CloseCheck,
    codex_home::Pending, packages::InstalledWindowsCodex, packages::RegisteredMsixApp, packages::MsixSideloadReport,
    packages::MsixRemoveReport, packages::OfflineAppxConflictReport, packages::ElevatedRecoveryLaunchReport>;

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

// The two trees of one input: `strict` refuses any repeated member name, as the command
// dispatcher's values never hold one; `merged` keeps the later member, as maps do.
struct Trees {
  Result<Value> strict;
  Result<Value> merged;
};

std::string check_tree(const Trees& trees) {
  if (trees.strict && !(trees.merged && trees.merged.value() == trees.strict.value()))
    return "refusing duplicates changed a tree";
  if (!trees.merged)
    return has_position(trees.merged.error()) ? "" : "failure without position: " + trees.merged.error();
  for (Style style : {Style::Compact, Style::Pretty}) {
    const std::string text = to_json(trees.merged.value(), style);
    auto again = parse(text);
    if (!again) return "written tree does not read: " + again.error() + "\n" + text;
    if (!(again.value() == trees.merged.value())) return "tree changed on a round trip: " + text;
    if (to_json(again.value(), style) != text) return "tree written differently the second time: " + text;
  }
  return "";
}

// The record's compact text when it writes, else why not.
template <class R>
Result<std::string> written(const R& record, Style style = Style::Compact) {
  return try_to_json(record, style);
}

// What the text reader accepted and wrote, the same reader and the value-tree reader both read
// back as the same record.
template <class R>
std::string check_written(const std::string& compact, const R& record, std::string_view origin) {
  for (Style style : {Style::Compact, Style::Pretty}) {
    auto text = written(record, style);
    if (!text) return std::string(origin) + ": record does not write: " + text.error();
    auto again = from_json<R>(text.value());
    if (!again) return std::string(origin) + ": written record does not read: " + again.error() + "\n" + text.value();
    if (written(again.value()).value() != compact)
      return std::string(origin) + ": record changed on a round trip: " + compact + " / " +
             written(again.value()).value();
  }
  auto tree = parse(compact);
  if (!tree) return std::string(origin) + ": written record is no JSON: " + tree.error();
  auto from_tree = from_value<R>(tree.value());
  if (!from_tree) return std::string(origin) + ": written record does not read from its tree: " + from_tree.error();
  if (written(from_tree.value()).value() != compact)
    return std::string(origin) + ": written record read differently from its tree: " + compact;
  return "";
}

template <class R>
std::string check_record(std::string_view input, const Trees& trees) {
  auto read = from_json<R>(input);
  if (!read) {
    if (!has_position(read.error())) return "failure without position: " + read.error();
    // A text the reader refuses is refused by the value-tree reader too, when the text is a tree.
    if (trees.strict && from_value<R>(trees.strict.value()))
      return "refused from text (" + read.error() + ") but read from its tree";
    return "";
  }
  auto compact = written(read.value());
  if (!compact) return "record read from text does not write: " + compact.error();
  if (std::string broken = check_written(compact.value(), read.value(), "text"); !broken.empty()) return broken;
  if (!trees.merged) return "";
  auto from_tree = from_value<R>(trees.merged.value());
  if (!from_tree) return "read from text but not from its tree: " + from_tree.error();
  auto tree_compact = written(from_tree.value());
  if (!tree_compact || tree_compact.value() != compact.value())
    return "text and tree read differently: " + compact.value();
  return check_written(tree_compact.value(), from_tree.value(), "tree");
}

template <class... Rs>
std::string check_records(std::string_view input, const Trees& trees, Records<Rs...>) {
  std::string broken;
  (void)((broken = check_record<Rs>(input, trees), broken.empty()) && ...);
  return broken;
}

}  // namespace

std::string check_properties(std::string_view input) {
  const Trees trees{parse(input), parse(input, {.duplicates = Duplicates::KeepLast})};
  if (std::string broken = check_tree(trees); !broken.empty()) return broken;
  return check_records(input, trees, ProgramRecords{});
}

}  // namespace wrenlow::json::testing
