#include "codex_home/thread_journal.h"

#include <nlohmann/json.hpp>

#include "codex_home/rollout_replace.h"
#include "platform/private_files.h"

namespace wrenlow::codex_home {
namespace {
using nlohmann::json;

json optional_int(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }
std::optional<std::int64_t> read_optional_int(const json& v) {
  if (v.is_null()) return std::nullopt;
  return v.get<std::int64_t>();
}

}  // namespace

Result<std::string> pending_to_json(const Pending& pending) {
  json files = json::array();
  for (const auto& [id, path, copy, growth] : pending.files) {
    files.push_back(json::array({id, path.string(), copy.string(), growth}));
  }
  json offsets = json::array();
  for (const auto& snapshot : pending.offsets) {
    json turns = json::array();
    for (const auto& [rowid, start, end] : snapshot.turns) {
      turns.push_back(json::array({rowid, optional_int(start), optional_int(end)}));
    }
    json projections = json::array();
    for (const auto& [rowid, next] : snapshot.projections) {
      projections.push_back(json::array({rowid, optional_int(next)}));
    }
    offsets.push_back(json{{"id", snapshot.id}, {"turns", turns}, {"projections", projections}});
  }
  json headers = json::array();
  for (const auto& h : pending.headers) {
    headers.push_back(json{{"id", h.id},
                           {"path", h.path.string()},
                           {"identity", json::array({std::get<0>(h.identity), std::get<1>(h.identity)})},
                           {"file_len", h.file_len},
                           {"original", h.original},
                           {"updated", h.updated}});
  }
  json doc{{"from", pending.from},
           {"to", pending.to},
           {"files", files},
           {"offsets", offsets},
           {"headers", headers},
           {"temporary_backups",
            pending.temporary_backups ? json(pending.temporary_backups->string()) : json(nullptr)}};
  return doc.dump();
}

Result<Pending> pending_from_json(std::string_view bytes) {
  const json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return err("invalid thread journal");
  try {
    Pending p;
    p.from = doc.at("from").get<std::string>();
    p.to = doc.at("to").get<std::string>();
    for (const auto& f : doc.value("files", json::array())) {
      p.files.emplace_back(f.at(0).get<std::string>(), f.at(1).get<std::string>(),
                           f.at(2).get<std::string>(), f.at(3).get<std::int64_t>());
    }
    for (const auto& o : doc.value("offsets", json::array())) {
      OffsetSnapshot s;
      s.id = o.at("id").get<std::string>();
      for (const auto& t : o.at("turns")) {
        s.turns.emplace_back(t.at(0).get<std::int64_t>(), read_optional_int(t.at(1)),
                             read_optional_int(t.at(2)));
      }
      for (const auto& t : o.at("projections")) {
        s.projections.emplace_back(t.at(0).get<std::int64_t>(), read_optional_int(t.at(1)));
      }
      p.offsets.push_back(std::move(s));
    }
    for (const auto& h : doc.value("headers", json::array())) {
      HeaderPatch patch;
      patch.id = h.at("id").get<std::string>();
      patch.path = h.at("path").get<std::string>();
      patch.identity = {h.at("identity").at(0).get<std::uint64_t>(),
                        h.at("identity").at(1).get<std::uint64_t>()};
      patch.file_len = h.at("file_len").get<std::uint64_t>();
      patch.original = h.at("original").get<std::vector<std::uint8_t>>();
      patch.updated = h.at("updated").get<std::vector<std::uint8_t>>();
      p.headers.push_back(std::move(patch));
    }
    if (doc.contains("temporary_backups") && !doc["temporary_backups"].is_null()) {
      p.temporary_backups = doc["temporary_backups"].get<std::string>();
    }
    return p;
  } catch (const std::exception& e) {
    return err(std::string(e.what()));
  }
}

Status<> write_thread_journal(const std::filesystem::path& journal_path, const Pending& pending) {
  WRENLOW_TRY(std::string text, pending_to_json(pending));
  WRENLOW_TRY_STATUS(replace_file_contents(journal_path, text));
  return platform::sync_existing_file(journal_path);
}

}  // namespace wrenlow::codex_home
