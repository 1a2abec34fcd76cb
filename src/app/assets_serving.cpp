#include "app/assets_serving.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace wrenlow::app {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n' && text[j] != '\r') ++j;
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::vector<std::string> tokens = split_blanks(policy.substr(start, end - start));
    if (!tokens.empty()) {
      Directive d{tokens.front(), {}};
      d.sources.assign(tokens.begin() + 1, tokens.end());
      out.push_back(std::move(d));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string asset_path_for_request(std::string_view request_path) {
  std::string_view path = request_path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  return decoded;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [ext, type] : kTypes)
    if (key.ends_with(ext)) return type;
  return "application/octet-stream";
}

std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  std::vector<Directive> directives = parse_policy(policy);
  if (!hashes.empty()) {
    Directive* script = nullptr;
    for (Directive& d : directives)
      if (d.name == "script-src") script = &d;
    if (!script) {
      directives.push_back(Directive{"script-src", {}});
      script = &directives.back();
    }
    bool has_self = false;
    for (const std::string& s : script->sources) has_self = has_self || s == "'self'";
    if (!has_self) script->sources.push_back("'self'");
    for (const std::string& h : hashes) script->sources.push_back(h);
  }
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
  }
  return out;
}

Result<AssetResponse> serve_asset(const EmbeddedAssetTable& table, std::string_view policy,
                                  std::string_view request_path) {
  const std::string path = asset_path_for_request(request_path);
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    if (!table.contains(key)) continue;
    std::optional<std::string> body = table.get(key);
    if (!body) return err("embedded file " + key + " does not decompress");
    AssetResponse response{key, std::move(*body), std::string(content_type_for(key)), std::nullopt};
    if (key.ends_with(".html") && !policy.empty())
      response.content_security_policy = policy_with_script_hashes(policy, table.hashes(key));
    return response;
  }
  return err("no embedded file answers " + std::string(request_path));
}

}  // namespace wrenlow::app
