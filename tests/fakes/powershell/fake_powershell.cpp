// TEST DOUBLE of Windows PowerShell (powershell.exe) for the package library's tests; it is not
// part of the program. Tests place it where the library looks for PowerShell.
//
// It accepts the two command lines the library uses: "-NoProfile", "-NonInteractive", then
// "-Command" and the script, or "-EncodedCommand" and the script as Base64 of its UTF-16LE bytes.
// It knows a script by fingerprints: pieces of the script's own text that all occur in it, and
// that no other known script matches. Values inside a script are single-quoted literals; the
// double reads every one back the way PowerShell does (two quote characters in a row stand for
// the second one; U+0027 and U+2018 to U+201B all count as quotes; double-quoted strings and
// here-strings are skipped over, a single-quoted here-string counts as one value), so a value that
// was quoted wrongly shows as a wrong value or makes the script unreadable. A value of the form
// "-NoProfile -NonInteractive -EncodedCommand <Base64>" (the elevated start) is decoded and the
// script inside is recognised and read the same way.
//
// TO ADD A SCRIPT: append one entry to kScripts below: its name (the key of its answer in a
// scenario) and one or more fingerprints, copied from the script's text, that together occur in
// no other script. Nothing else is needed.
//
// The answer comes from a scenario file: the file named by WRENLOW_FAKE_POWERSHELL_SCENARIO, else
// "powershell-scenario.json" beside the program as it was started (argv[0]). The scenario maps a
// script's name to its answer, or to a list of answers (the first call takes the first, and so
// on; the last one answers every further call):
//   {"authenticode": {"record": {...}}}            prints the record as compact JSON, exit 0
//   {"authenticode": {"stdout": "text"}}           prints the text as it is, exit 0
//   {"authenticode": {"stdoutHex": "7b7d"}}        prints these bytes (for bytes that are not UTF-8)
//   {"authenticode": {"exitCode": 1, "stderr": "text", "stdout": "text"}}
//   {"authenticode": {"verify": {"caFile": "root.pem"}}}
//       runs "osslsigncode verify" on the file named in the script against that authority and
//       prints what Get-AuthenticodeSignature would: the status and message in Windows' words,
//       the signer's subject and issuer in Windows' order and quoting, its SHA-1 thumbprint
//   "writes": [{"variable": "RecoveryStartedSignal", "text": "started", "encoded": true}]
//       before answering, writes the text into the file whose path the script assigns to that
//       variable ($Name = '...'), in the encoded script when "encoded" is set; like the mended
//       helper it never writes through a link (the call's log line then names it under "refused")
// Any answer may add "delayMs" (a wait before answering, after the writes). Every call is appended
// as one JSON line to "powershell-calls.jsonl" beside the scenario: the script's name, its literal
// values in order and, for an encoded script inside it, {"script", "values", "text"} under
// "encoded".
// A command line or script the double does not know exits 97 with the reason on stderr.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct KnownScript {
  const char* name;
  std::vector<std::string_view> fingerprints;
};

const KnownScript kScripts[] = {
    {"authenticode", {"$sig = Get-AuthenticodeSignature -LiteralPath "}},
    {"msix-query", {"if ($null -ne $p) { @{ path = [string]$p.InstallLocation"}},
    {"msix-full-name", {"[string]$p.PackageFullName | ConvertTo-Json -Compress"}},
    {"msix-install-location", {"Write-Output 'no-location'"}},
    {"capability-probe", {"GetInternetConnectionProfile()", "$allowAllTrustedAppsSource = ''"}},
    {"dependency-probe", {"$deps = @(", "$mainArch = "}},
    {"add-appx", {"Add-AppxPackage @args"}},
    {"remove-all", {"function Add-ResidualNotes"}},
    {"remove-exact", {"throw 'MSIX registration still exists after removal'"}},
    {"health", {"$livenessWindowSecs = ", "function Stop-PackageProcesses"}},
    {"conflict-probe", {"function Get-ActiveWindowsUpdateDeployment"}},
    {"recovery-launcher", {"-Verb RunAs -ArgumentList "}},
    {"recovery-helper", {"Set-Content -LiteralPath $RecoveryStartedSignal"}},
    {"registered-app-query", {"throw 'registered Codex package not found'"}},
    {"shell-activation", {"throw 'Codex is not installed'"}},
    {"start_menu_shortcut", {"$shortcut = $shell.CreateShortcut('", "$shortcut.Arguments = '--lang=zh-CN'"}},
    {"desktop_shortcut", {"$path = Join-Path $desktop 'ChatGPT.lnk'"}},
};

[[noreturn]] void refuse(const std::string& why) {
  std::cerr << "fake powershell: " << why << "\n";
  std::exit(97);
}

// The length of the quote character at `at` (U+0027 or U+2018..U+201B), or 0.
std::size_t quote_at(const std::string& s, std::size_t at) {
  if (at < s.size() && s[at] == '\'') return 1;
  if (at + 2 < s.size() && s[at] == '\xE2' && s[at + 1] == '\x80' && static_cast<unsigned char>(s[at + 2]) >= 0x98 &&
      static_cast<unsigned char>(s[at + 2]) <= 0x9B)
    return 3;
  return 0;
}

// Reads a single-quoted literal at `at` as PowerShell does; advances `at` past it.
std::optional<std::string> read_literal(const std::string& s, std::size_t& at) {
  const std::size_t open = quote_at(s, at);
  if (open == 0) return std::nullopt;
  at += open;
  std::string value;
  while (at < s.size()) {
    const std::size_t q = quote_at(s, at);
    if (q == 0) {
      value.push_back(s[at++]);
      continue;
    }
    const std::size_t q2 = quote_at(s, at + q);
    if (q2 == 0) {
      at += q;
      return value;
    }
    value.append(s, at + q, q2);
    at += q + q2;
  }
  return std::nullopt;
}

struct ScriptValues {
  std::vector<std::string> literals;
  // `$Name = '...'` at the start of a line: the variable's value.
  std::map<std::string, std::string> assigned;
};

// Every single-quoted literal of the script in order.
ScriptValues read_values(const std::string& s) {
  ScriptValues out;
  std::size_t line_start = 0;
  for (std::size_t at = 0; at < s.size();) {
    const char c = s[at];
    if (c == '\n') {
      line_start = ++at;
      continue;
    }
    if (c == '#' && (at == line_start || s[at - 1] == ' ' || s[at - 1] == '\t')) {
      while (at < s.size() && s[at] != '\n') ++at;
      continue;
    }
    if (c == '@' && at + 2 < s.size() && (s[at + 1] == '\'' || s[at + 1] == '"') && s[at + 2] == '\n') {
      const std::string end = std::string("\n") + s[at + 1] + "@";
      const std::size_t close = s.find(end, at + 3);
      if (close == std::string::npos) refuse("unterminated here-string");
      if (s[at + 1] == '\'') out.literals.push_back(s.substr(at + 3, close - at - 3));
      at = close + end.size();
      continue;
    }
    if (c == '"') {
      ++at;
      for (;;) {
        if (at >= s.size()) refuse("unterminated double-quoted string");
        if (s[at] == '`') {
          at += 2;
        } else if (s[at] == '"' && at + 1 < s.size() && s[at + 1] == '"') {
          at += 2;
        } else if (s[at] == '"') {
          ++at;
          break;
        } else {
          ++at;
        }
      }
      continue;
    }
    if (quote_at(s, at) != 0) {
      auto value = read_literal(s, at);
      if (!value) refuse("unterminated single-quoted literal");
      out.literals.push_back(*value);
      continue;
    }
    if (c == '$' && at == line_start) {
      std::size_t name_end = at + 1;
      while (name_end < s.size() && (std::isalnum(static_cast<unsigned char>(s[name_end])) || s[name_end] == '_'))
        ++name_end;
      if (s.compare(name_end, 3, " = ") == 0 && quote_at(s, name_end + 3) != 0) {
        std::size_t value_at = name_end + 3;
        auto value = read_literal(s, value_at);
        if (!value) refuse("unterminated single-quoted literal");
        out.literals.push_back(*value);
        out.assigned[s.substr(at + 1, name_end - at - 1)] = *value;
        at = value_at;
        continue;
      }
    }
    ++at;
  }
  return out;
}

const KnownScript& recognise(const std::string& script) {
  const KnownScript* found = nullptr;
  for (const KnownScript& candidate : kScripts) {
    bool all = true;
    for (std::string_view piece : candidate.fingerprints) all = all && script.find(piece) != std::string::npos;
    if (!all) continue;
    if (found) refuse(std::string("script matches both ") + found->name + " and " + candidate.name);
    found = &candidate;
  }
  if (found == nullptr) refuse("unknown script:\n" + script);
  return *found;
}

// Base64 of UTF-16LE, as -EncodedCommand takes it, back to UTF-8.
std::string decode_encoded_command(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) refuse("encoded command length is not a multiple of four");
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      if (i + 2 < text.size()) refuse("padding inside the encoded command");
      continue;
    }
    const std::size_t digit = alphabet.find(text[i]);
    if (digit == std::string::npos) refuse("encoded command holds a character outside Base64");
    bits = bits << 6 | static_cast<std::uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  if (bytes.size() % 2 != 0) refuse("encoded command is not whole UTF-16 units");
  std::string utf8;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= bytes.size()) refuse("lone high surrogate in the encoded command");
      const std::uint32_t low = static_cast<unsigned char>(bytes[i + 2]) | static_cast<unsigned char>(bytes[i + 3])
                                                                               << 8;
      if (low < 0xDC00 || low > 0xDFFF) refuse("high surrogate without a low one in the encoded command");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      refuse("lone low surrogate in the encoded command");
    }
    if (unit < 0x80) {
      utf8.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | unit >> 6));
      utf8.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else if (unit < 0x10000) {
      utf8.push_back(static_cast<char>(0xE0 | unit >> 12));
      utf8.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | unit >> 18));
      utf8.push_back(static_cast<char>(0x80 | (unit >> 12 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return utf8;
}

constexpr std::string_view kEncodedPrefix = "-NoProfile -NonInteractive -EncodedCommand ";

// Writes like the mended helper: never through a link.
bool write_no_follow(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// ---------------------------------------------------------------------------------------------
// The signature of a real file, through osslsigncode and the certificate it carries.

struct RunOutput {
  int exit_code = -1;
  std::string text;  // standard output and standard error together
};

RunOutput run(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) refuse("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  RunOutput out;
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    refuse(argv[0] + std::string(" cannot start"));
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    out.text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return v;
}

// The PKCS#7 signature in the file's certificate table, or none.
PKCS7* embedded_signature(const std::string& pe) {
  try {
    const std::size_t header = le(pe, 0x3C, 4);
    const std::size_t optional_header = header + 24;
    const std::uint32_t magic = le(pe, optional_header, 2);
    const std::size_t directories = optional_header + (magic == 0x20B ? 112 : 96);
    const std::size_t table = le(pe, directories + 4 * 8, 4);
    const std::size_t size = le(pe, directories + 4 * 8 + 4, 4);
    if (table == 0 || size <= 8 || table + size > pe.size()) return nullptr;
    const auto* der = reinterpret_cast<const unsigned char*>(pe.data() + table + 8);
    return d2i_PKCS7(nullptr, &der, static_cast<long>(size - 8));
  } catch (const std::out_of_range&) {
    return nullptr;
  }
}

// A distinguished name as Windows shows it: the most specific name first, ", " between names,
// a value holding a special character in double quotes (a double quote in it doubled).
std::string windows_name(const X509_NAME* name) {
  std::string out;
  for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    std::string key;
    switch (nid) {
      case NID_commonName:
        key = "CN";
        break;
      case NID_organizationName:
        key = "O";
        break;
      case NID_organizationalUnitName:
        key = "OU";
        break;
      case NID_localityName:
        key = "L";
        break;
      case NID_stateOrProvinceName:
        key = "S";
        break;
      case NID_countryName:
        key = "C";
        break;
      case NID_pkcs9_emailAddress:
        key = "E";
        break;
      case NID_streetAddress:
        key = "STREET";
        break;
      case NID_domainComponent:
        key = "DC";
        break;
      case NID_serialNumber:
        key = "SERIALNUMBER";
        break;
      default: {
        char oid[128];
        OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
        key = std::string("OID.") + oid;
      }
    }
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    std::string value = length >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length)) : "";
    OPENSSL_free(utf8);
    const bool quote = value.empty() || value.find_first_of(",+=\"\\<>#;\r\n") != std::string::npos ||
                       value.front() == ' ' || value.back() == ' ';
    if (quote) {
      std::string quoted = "\"";
      for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
      }
      value = quoted + "\"";
    }
    if (!out.empty()) out += ", ";
    out += key + "=" + value;
  }
  return out;
}

json verified_signature(const std::string& path, const json& verify) {
  const RunOutput checked = run({verify.value("osslsigncode", std::string("osslsigncode")), "verify", "-CAfile",
                                 verify.at("caFile").get<std::string>(), "-in", path});
  json record = {{"status", ""}, {"statusMessage", ""}, {"subject", ""}, {"issuer", ""}, {"thumbprint", ""}};
  if (checked.exit_code == 0) {
    record["status"] = "Valid";
    record["statusMessage"] = "Signature verified.";
  } else if (checked.text.find("No signature found") != std::string::npos) {
    record["status"] = "NotSigned";
    record["statusMessage"] =
        "The file " + path + " is not digitally signed. You cannot run this script on the current system.";
    return record;
  } else if (checked.text.find("MISMATCH") != std::string::npos) {
    record["status"] = "HashMismatch";
    record["statusMessage"] = "The contents of file " + path +
                              " might have been changed by an unauthorized user or process, because the hash of the "
                              "file does not match the hash stored in the digital signature.";
  } else {
    record["status"] = "UnknownError";
    record["statusMessage"] =
        "A certificate chain processed, but terminated in a root certificate which is not trusted by the trust "
        "provider.";
  }
  PKCS7* signature = embedded_signature(read_file(path));
  if (signature == nullptr) refuse("osslsigncode accepted a file without a readable certificate table");
  STACK_OF(X509)* signers = PKCS7_get0_signers(signature, nullptr, 0);
  if (signers != nullptr && sk_X509_num(signers) > 0) {
    X509* signer = sk_X509_value(signers, 0);
    record["subject"] = windows_name(X509_get_subject_name(signer));
    record["issuer"] = windows_name(X509_get_issuer_name(signer));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(signer, EVP_sha1(), digest, &length);
    std::string thumbprint;
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
      std::snprintf(hex, sizeof hex, "%02X", digest[i]);
      thumbprint += hex;
    }
    record["thumbprint"] = thumbprint;
  }
  sk_X509_free(signers);
  PKCS7_free(signature);
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 5 ? argv[3] : "";
  if (argc != 5 || std::string(argv[1]) != "-NoProfile" || std::string(argv[2]) != "-NonInteractive" ||
      (mode != "-Command" && mode != "-EncodedCommand")) {
    std::string seen;
    for (int i = 1; i < argc; ++i) seen += std::string(i > 1 ? " | " : "") + argv[i];
    refuse("unexpected command line: " + seen);
  }
  const std::string script = mode == "-Command" ? std::string(argv[4]) : decode_encoded_command(argv[4]);
  const KnownScript& known = recognise(script);
  const ScriptValues values = read_values(script);
  json call = {{"script", known.name}, {"values", values.literals}};
  std::optional<ScriptValues> encoded;
  for (const std::string& literal : values.literals) {
    if (literal.rfind(kEncodedPrefix, 0) != 0) continue;
    const std::string inner = decode_encoded_command(literal.substr(kEncodedPrefix.size()));
    encoded = read_values(inner);
    call["encoded"] = {{"script", recognise(inner).name}, {"values", encoded->literals}, {"text", inner}};
  }

  const char* named = std::getenv("WRENLOW_FAKE_POWERSHELL_SCENARIO");
  const fs::path scenario_file =
      named && *named ? fs::path(named) : fs::path(argv[0]).parent_path() / "powershell-scenario.json";
  const fs::path log_file = scenario_file.parent_path() / "powershell-calls.jsonl";
  std::size_t earlier_calls = 0;
  {
    std::ifstream log(log_file);
    for (std::string line; std::getline(log, line);)
      if (json::parse(line, nullptr, false).value("script", "") == known.name) ++earlier_calls;
  }
  json scenario;
  try {
    scenario = json::parse(read_file(scenario_file));
  } catch (const json::exception& e) {
    refuse("cannot read " + scenario_file.string() + ": " + e.what());
  }
  if (!scenario.contains(known.name)) {
    std::ofstream(log_file, std::ios::app) << call.dump() << "\n";
    refuse(std::string("the scenario has no answer for ") + known.name);
  }
  const json& answers = scenario[known.name];
  const json& answer = answers.is_array() ? answers.at(std::min(earlier_calls, answers.size() - 1)) : answers;

  for (const json& write : answer.value("writes", json::array())) {
    const ScriptValues* from = write.value("encoded", false) ? (encoded ? &*encoded : nullptr) : &values;
    const std::string variable = write.at("variable").get<std::string>();
    if (from == nullptr || !from->assigned.contains(variable)) refuse("the script assigns no $" + variable);
    const std::string& path = from->assigned.at(variable);
    if (!write_no_follow(path, write.value("text", std::string()))) call["refused"].push_back(path);
  }
  std::ofstream(log_file, std::ios::app) << call.dump() << "\n";

  if (answer.contains("delayMs")) std::this_thread::sleep_for(std::chrono::milliseconds(answer["delayMs"].get<long>()));
  if (answer.contains("verify")) {
    // The file is the literal right after the cmdlet's -LiteralPath.
    const std::string_view cmdlet = "Get-AuthenticodeSignature -LiteralPath ";
    std::size_t at = script.find(cmdlet) + cmdlet.size();
    const auto file = read_literal(script, at);
    if (!file) refuse("Get-AuthenticodeSignature without a quoted file");
    std::cout << verified_signature(*file, answer["verify"]).dump();
    return 0;
  }
  if (answer.contains("record")) {
    std::cout << answer["record"].dump();
    return 0;
  }
  if (answer.contains("stdout")) std::cout << answer["stdout"].get<std::string>();
  if (answer.contains("stdoutHex")) {
    const std::string hex = answer["stdoutHex"].get<std::string>();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      std::cout.put(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  if (answer.contains("stderr")) std::cerr << answer["stderr"].get<std::string>();
  return answer.value("exitCode", 0);
}
