// Build-time tool: turns a front-end output folder into the embedded asset table (app/assets.h).
//
//   wrenlow_asset_pack --input DIR --output DIR --function NS::NAME
//
// Writes OUTPUT/table.S (the Brotli streams, pulled in with .incbin so the compiler never sees a
// giant array), OUTPUT/table.cpp (keys, sizes, lookup slots, script hashes and the function
// NS::NAME() answering the table) and OUTPUT/blobs/N.br. Exits non-zero with a message on stderr
// when something is wrong, which fails the build.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/assets.h"

namespace fs = std::filesystem;

namespace {

struct Packed {
  std::string key;
  fs::path blob;
  std::size_t stored = 0;
  std::vector<std::string> inline_hashes;  // HTML files only
  bool is_html = false;
};

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "wrenlow_asset_pack: " << why << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + p.string());
}

// Text compresses well and is small; pictures and fonts are compressed already, so a cheaper
// quality gives nearly the same size for a fraction of the build time.
int quality_for(const std::string& key) {
  for (std::string_view ext : {".html", ".js", ".css", ".svg", ".json", ".txt", ".map", ".mjs"})
    if (key.ends_with(ext)) return BROTLI_MAX_QUALITY;
  return 5;
}

std::string compress(const std::string& input, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(input.size()), '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    fail("brotli compression failed");
  out.resize(out_size);
  return out;
}

// "'sha256-<Base64 of the SHA-256 digest>'", the form a content-security policy accepts.
std::string csp_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr)) fail("sha-256 failed");
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Hashes of the inline script elements of an HTML document (those without a src attribute), so
// that a page which has them keeps working under a policy without 'unsafe-inline'.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> out;
  const std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    const std::size_t tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::string tag = low.substr(pos, tag_end - pos);
    const std::size_t close = low.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    const bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                         tag.find("\nsrc=") != std::string::npos;
    if (!has_src) out.push_back(csp_hash(html.substr(tag_end + 1, close - tag_end - 1)));
    pos = close + 1;
  }
  return out;
}

// A C++ string literal holding exactly `s`. Octal escapes cannot run into the next character.
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == ' ' || c == '\'' || c == '+' ||
        c == '=') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string asm_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The key a file is served under: its path below the output folder, "/" between folders, one
// leading "/". Dot segments cannot occur in a directory walk.
std::string key_for(const fs::path& root, const fs::path& file) {
  std::string key;
  for (const fs::path& part : fs::relative(file, root)) key += "/" + part.string();
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path input, output;
  std::string function;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--input")
      input = argv[i + 1];
    else if (flag == "--output")
      output = argv[i + 1];
    else if (flag == "--function")
      function = argv[i + 1];
    else
      fail("unknown option " + flag);
  }
  if (input.empty() || output.empty() || function.empty()) fail("usage: --input DIR --output DIR --function NS::NAME");
  if (!fs::is_directory(input)) fail("no such folder " + input.string());
  const std::size_t sep = function.rfind("::");
  const std::string ns = sep == std::string::npos ? "" : function.substr(0, sep);
  const std::string fn = sep == std::string::npos ? function : function.substr(sep + 2);
  std::string symbol_base = "wl_asset_" + function;
  std::replace(symbol_base.begin(), symbol_base.end(), ':', '_');

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(input))
    if (entry.is_regular_file()) files.push_back(entry.path());

  std::vector<Packed> packed;
  for (const fs::path& f : files) packed.push_back(Packed{key_for(input, f), f, 0, {}, false});
  std::sort(packed.begin(), packed.end(), [](const Packed& a, const Packed& b) { return a.key < b.key; });
  if (std::none_of(packed.begin(), packed.end(), [](const Packed& p) { return p.key == "/index.html"; }))
    fail("the entry page index.html is missing in " + input.string());

  const fs::path blobs = output / "blobs";
  fs::create_directories(blobs);
  std::vector<std::string> script_hashes;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    Packed& p = packed[i];
    const std::string bytes = read_file(p.blob);
    if (p.key.ends_with(".js") || p.key.ends_with(".mjs")) script_hashes.push_back(csp_hash(bytes));
    if (p.key.ends_with(".html")) {
      p.is_html = true;
      p.inline_hashes = inline_script_hashes(bytes);
    }
    const std::string stored = compress(bytes, quality_for(p.key));
    p.stored = stored.size();
    p.blob = fs::absolute(blobs / (std::to_string(i) + ".br"));
    write_file(p.blob, stored);
  }

  std::size_t slot_count = 1;
  while (slot_count < 2 * packed.size()) slot_count *= 2;
  std::vector<std::uint32_t> slots(slot_count, 0);
  for (std::size_t i = 0; i < packed.size(); ++i) {
    std::size_t s = static_cast<std::size_t>(wrenlow::app::embedded_key_hash(packed[i].key)) & (slot_count - 1);
    while (slots[s] != 0) s = (s + 1) & (slot_count - 1);
    slots[s] = static_cast<std::uint32_t>(i + 1);
  }

  std::ostringstream S;
  S << "/* Generated by wrenlow_asset_pack from " << input.string() << ". Do not edit. */\n";
  S << "\t.section .rodata." << symbol_base << ",\"a\",@progbits\n";
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const std::string sym = symbol_base + "_" + std::to_string(i);
    S << "\t.balign 16\n\t.globl " << sym << "\n\t.hidden " << sym << "\n\t.type " << sym << ", @object\n"
      << sym << ":\n\t.incbin " << asm_string(packed[i].blob.string()) << "\n\t.size " << sym << ", "
      << packed[i].stored << "\n";
  }
  S << "\t.section .note.GNU-stack,\"\",@progbits\n";

  std::ostringstream C;
  C << "// Generated by wrenlow_asset_pack from " << input.string() << ". Do not edit.\n";
  C << "#include \"app/assets.h\"\n\n";
  C << "extern \"C\" {\n";
  for (std::size_t i = 0; i < packed.size(); ++i)
    C << "extern const unsigned char " << symbol_base << "_" << i << "[];\n";
  C << "}\n\nnamespace {\n\nusing wrenlow::app::EmbeddedFile;\nusing wrenlow::app::EmbeddedPageHashes;\n\n";
  C << "const EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < packed.size(); ++i)
    C << "    {" << cpp_literal(packed[i].key) << ", " << symbol_base << "_" << i << ", " << packed[i].stored << "},\n";
  C << "};\n\nconst std::uint32_t kSlots[] = {";
  for (std::size_t i = 0; i < slots.size(); ++i) C << (i % 16 == 0 ? "\n    " : " ") << slots[i] << ",";
  C << "\n};\n\n";
  if (!script_hashes.empty()) {
    C << "const std::string_view kScriptHashes[] = {\n";
    for (const std::string& h : script_hashes) C << "    " << cpp_literal(h) << ",\n";
    C << "};\n\n";
  }
  for (std::size_t i = 0; i < packed.size(); ++i) {
    if (!packed[i].is_html) continue;
    if (packed[i].inline_hashes.empty()) continue;
    C << "const std::string_view kPageHashes" << i << "[] = {\n";
    for (const std::string& h : packed[i].inline_hashes) C << "    " << cpp_literal(h) << ",\n";
    C << "};\n";
  }
  C << "const EmbeddedPageHashes kPages[] = {\n";
  for (std::size_t i = 0; i < packed.size(); ++i) {
    if (!packed[i].is_html) continue;
    C << "    {" << cpp_literal(packed[i].key) << ", ";
    if (packed[i].inline_hashes.empty())
      C << "{}";
    else
      C << "kPageHashes" << i;
    C << "},\n";
  }
  C << "};\n\n";
  C << "const wrenlow::app::EmbeddedAssetData kData{kFiles, kSlots, "
    << (script_hashes.empty() ? "{}" : "kScriptHashes") << ", kPages};\n\n}  // namespace\n\n";
  if (!ns.empty()) C << "namespace " << ns << " {\n";
  C << "wrenlow::app::EmbeddedAssetTable " << fn << "() { return wrenlow::app::EmbeddedAssetTable(&kData); }\n";
  if (!ns.empty()) C << "}  // namespace " << ns << "\n";

  write_file(output / "table.S", S.str());
  write_file(output / "table.cpp", C.str());
  return 0;
}
