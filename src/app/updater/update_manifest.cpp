#include "app/updater/updater.h"
#include "json/reader.h"
#include "json/value.h"

namespace wrenlow::app {

Result<UpdateManifest> parse_update_manifest(std::string_view text, std::string_view platform_key) {
  Result<json::Value> parsed = json::parse(text);
  if (!parsed.ok()) return err("the update endpoint's answer is not JSON: " + parsed.error());
  const json::Value& doc = *parsed;
  if (!doc.is_object()) return err("the update endpoint's answer is not a JSON object");

  UpdateManifest m;
  std::optional<std::string_view> version = doc.get_string("version");
  if (!version) return err("the update endpoint's answer has no version");
  m.version = std::string(*version);
  if (auto notes = doc.get_string("notes")) m.notes = std::string(*notes);
  if (auto date = doc.get_string("pub_date")) m.pub_date = std::string(*date);

  // Either one entry per platform, or the package of this platform at the top.
  const json::Value* entry = &doc;
  if (const json::Value* platforms = doc.get("platforms")) {
    entry = platforms->get(platform_key);
    if (!entry) return err("the update has no package for " + std::string(platform_key));
  }
  std::optional<std::string_view> url = entry->get_string("url");
  std::optional<std::string_view> signature = entry->get_string("signature");
  if (!url || url->empty()) return err("the update's package has no url");
  if (!signature || signature->empty()) return err("the update's package has no signature");
  m.url = std::string(*url);
  m.signature = std::string(*signature);
  m.raw = doc;
  return m;
}

}  // namespace wrenlow::app
