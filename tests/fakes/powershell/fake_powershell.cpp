// TEST DOUBLE of Windows PowerShell (powershell.exe) for the package library's tests; it is not
// part of the program. Tests place it where the library looks for PowerShell.
//
// It accepts exactly the command line the library uses ("-NoProfile", "-NonInteractive",
// "-Command", script) and only scripts it knows, compared byte for byte with its own copy of each
// script's text. Values inside a script are single-quoted literals; the double reads them back the
// way PowerShell does (two quote characters in a row stand for the second one; U+0027 and U+2018
// to U+201B all count as quotes), so a value that was quoted wrongly makes the script unknown.
//
// The answer comes from a scenario file: the file named by WRENLOW_FAKE_POWERSHELL_SCENARIO, else
// "powershell-scenario.json" beside the program as it was started (argv[0]). The scenario maps a
// script's name to its answer:
//   {"authenticode": {"record": {...}}}            prints the record as compact JSON, exit 0
//   {"authenticode": {"stdout": "text"}}           prints the text as it is, exit 0
//   {"authenticode": {"stdoutHex": "7b7d"}}        prints these bytes (for bytes that are not UTF-8)
//   {"authenticode": {"exitCode": 1, "stderr": "text", "stdout": "text"}}
//   {"authenticode": {"verify": {"caFile": "root.pem"}}}
//       runs "osslsigncode verify" on the file named in the script against that authority and
//       prints what Get-AuthenticodeSignature would: the status and message in Windows' words,
//       the signer's subject and issuer in Windows' order and quoting, its SHA-1 thumbprint
// Any answer may add "delayMs" (a wait before answering). Every call is appended as one JSON line
// to "powershell-calls.jsonl" beside the scenario: the script's name and its literal values.
// A command line or script the double does not know exits 97 with the reason on stderr.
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
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A known script: fixed texts with one literal value between each pair. "\x01" marks a literal.
struct KnownScript {
  const char* name;
  const char* text;
};

// Line by line, joined with line feeds; the first and the last line are empty.
const KnownScript kScripts[] = {
    {"authenticode",
     R"(
$ErrorActionPreference = 'Stop'
$securityModule = Join-Path $env:WINDIR 'System32\WindowsPowerShell\v1.0\Modules\Microsoft.PowerShell.Security\Microsoft.PowerShell.Security.psd1'
Import-Module $securityModule -ErrorAction Stop
$sig = Get-AuthenticodeSignature -LiteralPath )"
     "\x01"
     R"(

@{
  status = [string]$sig.Status
  statusMessage = [string]$sig.StatusMessage
  subject = if ($null -ne $sig.SignerCertificate) { [string]$sig.SignerCertificate.Subject } else { '' }
  issuer = if ($null -ne $sig.SignerCertificate) { [string]$sig.SignerCertificate.Issuer } else { '' }
  thumbprint = if ($null -ne $sig.SignerCertificate) { [string]$sig.SignerCertificate.Thumbprint } else { '' }
} | ConvertTo-Json -Compress
)"},
    {"start_menu_shortcut",
     "\n$ErrorActionPreference = 'Stop'\n$shell = New-Object -ComObject WScript.Shell\n$shortcut = "
     "$shell.CreateShortcut("
     "\x01"
     ")\n$shortcut.TargetPath = "
     "\x01"
     "\n$shortcut.Arguments = '--lang=zh-CN'\n$shortcut.WorkingDirectory = "
     "\x01"
     "\n$shortcut.IconLocation = "
     "\x01"
     "\n$shortcut.Save()\nif (-not (Test-Path -LiteralPath "
     "\x01"
     " -PathType Leaf)) { exit 3 }\n"},
    {"desktop_shortcut",
     "\n$ErrorActionPreference = 'Stop'\n$desktop = [Environment]::GetFolderPath('Desktop')\nif "
     "([string]::IsNullOrWhiteSpace($desktop)) { exit 2 }\n$path = Join-Path $desktop 'ChatGPT.lnk'\n$shell = "
     "New-Object -ComObject WScript.Shell\n$shortcut = $shell.CreateShortcut($path)\n$shortcut.TargetPath = "
     "\x01"
     "\n$shortcut.Arguments = '--lang=zh-CN'\n$shortcut.WorkingDirectory = "
     "\x01"
     "\n$shortcut.IconLocation = "
     "\x01"
     "\n$shortcut.Save()\nif (-not (Test-Path -LiteralPath $path -PathType Leaf)) { exit 3 }\n"},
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
  if (at >= s.size() || s[at] != '\'') return std::nullopt;
  ++at;
  std::string value;
  while (at < s.size()) {
    const std::size_t q = quote_at(s, at);
    if (q == 0) {
      value.push_back(s[at++]);
      continue;
    }
    const std::size_t q2 = quote_at(s, at + q);
    if (q2 == 0) {
      // The closing quote; the library writes an ASCII one.
      if (s[at] != '\'') return std::nullopt;
      at += q;
      return value;
    }
    value.append(s, at + q, q2);
    at += q + q2;
  }
  return std::nullopt;
}

// The values of the script's literals when `script` is `known` with some values filled in.
std::optional<std::vector<std::string>> match(const KnownScript& known, const std::string& script) {
  const std::string pattern = known.text;
  std::vector<std::string> values;
  std::size_t at = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slot = pattern.find('\x01', from);
    const std::string fixed = pattern.substr(from, slot == std::string::npos ? std::string::npos : slot - from);
    if (script.compare(at, fixed.size(), fixed) != 0) return std::nullopt;
    at += fixed.size();
    if (slot == std::string::npos) break;
    auto value = read_literal(script, at);
    if (!value) return std::nullopt;
    values.push_back(*value);
    from = slot + 1;
  }
  if (at != script.size()) return std::nullopt;
  return values;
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
  if (argc != 5 || std::string(argv[1]) != "-NoProfile" || std::string(argv[2]) != "-NonInteractive" ||
      std::string(argv[3]) != "-Command") {
    std::string seen;
    for (int i = 1; i < argc; ++i) seen += std::string(i > 1 ? " | " : "") + argv[i];
    refuse("unexpected command line: " + seen);
  }
  const std::string script = argv[4];
  const KnownScript* known = nullptr;
  std::vector<std::string> values;
  for (const KnownScript& candidate : kScripts) {
    if (auto found = match(candidate, script)) {
      known = &candidate;
      values = *found;
      break;
    }
  }
  if (known == nullptr) refuse("unknown script:\n" + script);

  const char* named = std::getenv("WRENLOW_FAKE_POWERSHELL_SCENARIO");
  const fs::path scenario_file =
      named && *named ? fs::path(named) : fs::path(argv[0]).parent_path() / "powershell-scenario.json";
  {
    std::ofstream log(scenario_file.parent_path() / "powershell-calls.jsonl", std::ios::app);
    log << json{{"script", known->name}, {"values", values}}.dump() << "\n";
  }
  json scenario;
  try {
    scenario = json::parse(read_file(scenario_file));
  } catch (const json::exception& e) {
    refuse("cannot read " + scenario_file.string() + ": " + e.what());
  }
  if (!scenario.contains(known->name)) refuse(std::string("the scenario has no answer for ") + known->name);
  const json& answer = scenario[known->name];

  if (answer.contains("delayMs")) std::this_thread::sleep_for(std::chrono::milliseconds(answer["delayMs"].get<long>()));
  if (answer.contains("verify")) {
    std::cout << verified_signature(values.at(0), answer["verify"]).dump();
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
