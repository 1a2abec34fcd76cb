#include "fakes/releases/chatgpt_release.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <zip.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

namespace wrenlow_test {

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_all(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string hex_of(const unsigned char* digest, unsigned int length) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string sha256_hex_of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_of(digest, length);
}

std::string file_sha256(const fs::path& path) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  return hex_of(digest, length);
}

bool node_on_path() { return ::system("node --version >/dev/null 2>&1") == 0; }

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::uint32_t le32_at(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
         static_cast<unsigned char>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Flips one byte of the packed `dist/main.js`; with `rehash`, writes that file's new whole-content
// hash over its old one in the header (the same length, so nothing moves).
void damage_archive(std::string& bytes, bool rehash) {
  const std::uint32_t pickle = le32_at(bytes, 4);
  const std::uint32_t length = le32_at(bytes, 12);
  const std::string header = bytes.substr(16, length);
  const nlohmann::json entry = nlohmann::json::parse(header)["files"]["dist"]["files"]["main.js"];
  const std::size_t start = 8 + pickle + std::stoull(entry["offset"].get<std::string>());
  const std::size_t size = entry["size"].get<std::size_t>();
  bytes[start] = static_cast<char>(bytes[start] ^ 0x01);
  if (!rehash) return;
  const std::string old_hash = "\"hash\":\"" + entry["integrity"]["hash"].get<std::string>() + "\"";
  const std::string new_hash = "\"hash\":\"" + sha256_hex_of(bytes.substr(start, size)) + "\"";
  const std::size_t at = bytes.find(old_hash, 16);
  if (at == std::string::npos || at >= 16 + length) throw std::runtime_error("no file hash in the asar header");
  bytes.replace(at, old_hash.size(), new_hash);
}

// The app's own archive as the real packer writes it, then damaged as asked; answers the header's
// SHA-256, which the executable's integrity record names.
std::string pack_app_asar(const fs::path& source, const fs::path& archive, AsarDamage damage) {
  fs::create_directories(archive.parent_path());
  const std::string command =
      "node " + quoted(WRENLOW_ASAR_PACKER) + " pack " + quoted(source) + " " + quoted(archive) + " >/dev/null 2>&1";
  if (::system(command.c_str()) != 0) throw std::runtime_error("asar pack failed: " + command);
  std::string bytes = read_all(archive);
  if (bytes.size() < 16) throw std::runtime_error("asar pack wrote no header");
  if (damage != AsarDamage::None) {
    damage_archive(bytes, damage == AsarDamage::FlippedByteRehashed);
    write_all(archive, bytes);
  }
  return sha256_hex_of(bytes.substr(16, le32_at(bytes, 12)));
}

std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

struct Member {
  std::string name;  // with forward slashes
  fs::path file;     // its bytes
};

std::string windows_name(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

void write_package(const fs::path& package, const std::vector<Member>& members) {
  int error = 0;
  zip_t* archive = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const Member& member : members) {
    zip_source_t* source = zip_source_file(archive, member.file.c_str(), 0, -1);
    if (!source) throw std::runtime_error("zip_source_file " + member.file.string());
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(archive));
    }
    // Executables and archives are stored, as real packages mostly are; it also keeps the
    // large padding file cheap to write.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(archive));
}

}  // namespace

std::string release_tools_missing() {
  if (!node_on_path()) return "node is not installed";
  std::error_code ec;
  if (!fs::exists(WRENLOW_ASAR_PACKER, ec)) return "tests/peers is not installed";
  return "";
}

BuiltRelease build_release(const fs::path& folder, const ReleaseRecipe& recipe) {
  const fs::path work = folder / ("release-" + recipe.package_version + "-" + recipe.architecture);
  fs::remove_all(work);
  const fs::path source = work / "asar-source";
  const fs::path payload = work / "payload";
  write_all(source / "package.json",
            nlohmann::json{{"name", "zavazu-codex-electron"}, {"version", recipe.app_version}}.dump());
  write_all(source / "dist" / "main.js", "console.log('ChatGPT " + recipe.app_version + "');\n");
  const std::string header_hash = pack_app_asar(source, payload / "app" / "resources" / "app.asar", recipe.asar_damage);

  // The fake app with the record Electron embeds, past the end of the program.
  std::string exe = read_all(WRENLOW_FAKE_CHATGPT_APP);
  exe += R"([{"file":"resources\\app.asar","alg":"SHA256","value":")" + header_hash + R"("}])";
  write_all(payload / "app" / "ChatGPT.exe", exe);
  write_all(payload / "app" / "fake-app.json", recipe.app_scenario.dump());
  write_all(payload / "app" / "resources" / "codex.exe", recipe.codex_exe);
  if (recipe.padding_bytes > 0) {
    std::ofstream out(payload / "app" / "resources" / "padding.bin", std::ios::binary);
    std::mt19937_64 random(recipe.padding_bytes);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < recipe.padding_bytes;) {
      for (auto& word : block) word = random();
      const std::uint64_t chunk = std::min<std::uint64_t>(block.size() * 8, recipe.padding_bytes - written);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
      written += chunk;
    }
  }
  write_all(payload / "AppxManifest.xml",
            R"(<?xml version="1.0" encoding="utf-8"?>)"
            R"(<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10">)"
            R"(<Identity Name=")" +
                xml_escaped(recipe.package_name) + R"(" Publisher="CN=Wrenlow Test" Version=")" +
                xml_escaped(recipe.package_version) + R"(" ProcessorArchitecture=")" +
                xml_escaped(recipe.architecture) +
                R"("/><Properties><DisplayName>ChatGPT</DisplayName></Properties>)"
                R"(<Applications><Application Id="App" Executable="app\ChatGPT.exe"/></Applications></Package>)");
  write_all(payload / "[Content_Types].xml",
            R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/)"
            R"(content-types"><Default Extension="exe" ContentType="application/x-msdownload"/></Types>)");
  write_all(payload / "AppxSignature.p7x", "PKCX-test");

  std::vector<Member> members;
  std::string block_map =
      R"(<?xml version="1.0" encoding="UTF-8"?><BlockMap xmlns="http://schemas.microsoft.com/appx/2010/blockmap" )"
      R"(HashMethod="http://www.w3.org/2001/04/xmlenc#sha256">)";
  for (const auto& entry : fs::recursive_directory_iterator(payload)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), payload).generic_string();
    members.push_back({name, entry.path()});
    if (name == "[Content_Types].xml" || name == "AppxSignature.p7x") continue;
    block_map += R"(<File Name=")" + xml_escaped(windows_name(name)) + R"(" Size=")" +
                 std::to_string(entry.file_size()) + R"(" LfhSize="30"><Block Hash="AA=="/></File>)";
  }
  block_map += "</BlockMap>";
  write_all(work / "AppxBlockMap.xml", block_map);
  members.insert(members.begin(), Member{"AppxBlockMap.xml", work / "AppxBlockMap.xml"});

  BuiltRelease release;
  release.recipe = recipe;
  release.file = work / (recipe.moniker() + ".msix");
  write_package(release.file, members);
  release.sha256 = file_sha256(release.file);
  release.size = fs::file_size(release.file);
  fs::remove_all(payload);
  fs::remove_all(source);
  return release;
}

void publish(FakeMirror& mirror, const BuiltRelease& release, const PublishOptions& options) {
  nlohmann::json windows = {{"version", release.recipe.package_version},
                            {"appVersion", release.recipe.app_version},
                            {"packageMoniker", release.recipe.moniker()},
                            {"architecture", release.recipe.architecture}};
  if (options.content_length) windows["contentLength"] = release.size;
  nlohmann::json manifest = {{"schemaVersion", 2}, {"sources", {{"windows", windows}}}};
  mirror.set_body("/latest/manifest", manifest.dump(), "application/json");
  mirror.set_body("/latest/checksums",
                  options.checksum.value_or(release.sha256) + "  " + release.recipe.moniker() + ".msix\n",
                  "text/plain");
  mirror.set_file("/latest/win-" + release.recipe.architecture, release.file);
}

const BuiltRelease& default_release() {
  struct Built {
    fs::path folder;
    BuiltRelease release;
    Built() {
      std::string pattern = (fs::temp_directory_path() / "wrenlow-release-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder for the release");
      folder = pattern;
      release = build_release(folder, ReleaseRecipe{});
    }
    ~Built() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  };
  static const Built built;
  return built.release;
}

}  // namespace wrenlow_test
