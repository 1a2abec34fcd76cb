#include "packages/authenticode.h"

#include "base/path_text.h"
#include "base/text.h"
#include "json/json.h"
#include "packages/diagnostics.h"

namespace wrenlow::packages {
namespace {

constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::authenticode";

constexpr std::string_view kStorePublisher = "cn=50bdfd77-8903-4850-9ffe-6e8522f64d5b";
constexpr std::string_view kMarketplaceAuthority = "cn=microsoft marketplace ca";
constexpr std::string_view kMarketplaceOrganisation = "o=microsoft corporation";

// The script's answer: five texts, each empty when missing or not a text.
struct AuthenticodeReply {
  json::Value status;
  json::Value statusMessage;
  json::Value subject;
  json::Value issuer;
  json::Value thumbprint;
};
WRENLOW_JSON_RECORD(AuthenticodeReply, defaulted("status", &AuthenticodeReply::status),
                    defaulted("statusMessage", &AuthenticodeReply::statusMessage),
                    defaulted("subject", &AuthenticodeReply::subject), defaulted("issuer", &AuthenticodeReply::issuer),
                    defaulted("thumbprint", &AuthenticodeReply::thumbprint));

std::string text_of(const json::Value& value) {
  const std::string* text = value.as_string();
  return text ? *text : std::string();
}

PackageResult<AuthenticodeSignature> signature_from_output(std::string_view stdout_bytes) {
  const std::string decoded = utf8_lossy(stdout_bytes);
  auto value = json::parse(trim_white_space(decoded));
  if (!value.ok()) return err(PackageError::authenticode("PowerShell JSON: " + value.error()));
  AuthenticodeSignature signature;
  if (value->is_object()) {
    // Every member is defaulted and takes any JSON value, so an object always reads.
    auto reply = json::from_value<AuthenticodeReply>(*value);
    if (reply.ok()) {
      signature.status = text_of(reply->status);
      signature.statusMessage = text_of(reply->statusMessage);
      signature.subject = text_of(reply->subject);
      signature.issuer = text_of(reply->issuer);
      signature.thumbprint = text_of(reply->thumbprint);
    }
  }
  signature.valid = authenticode_status_is_valid(signature.status);
  signature.storeSigned = is_store_signer(signature.subject, signature.issuer);
  return signature;
}

}  // namespace

std::string authenticode_script(std::string_view path) {
  const std::string_view lines[] = {
      "",
      "$ErrorActionPreference = 'Stop'",
      "$securityModule = Join-Path $env:WINDIR "
      "'System32\\WindowsPowerShell\\v1.0\\Modules\\Microsoft.PowerShell.Security\\Microsoft.PowerShell.Security.psd1'",
      "Import-Module $securityModule -ErrorAction Stop",
  };
  const std::string_view tail[] = {
      "",
      "@{",
      "  status = [string]$sig.Status",
      "  statusMessage = [string]$sig.StatusMessage",
      "  subject = if ($null -ne $sig.SignerCertificate) { [string]$sig.SignerCertificate.Subject } else { '' }",
      "  issuer = if ($null -ne $sig.SignerCertificate) { [string]$sig.SignerCertificate.Issuer } else { '' }",
      "  thumbprint = if ($null -ne $sig.SignerCertificate) { [string]$sig.SignerCertificate.Thumbprint } else { '' }",
      "} | ConvertTo-Json -Compress",
      "",
  };
  std::string script;
  for (std::string_view line : lines) {
    script.append(line);
    script.push_back('\n');
  }
  script.append("$sig = Get-AuthenticodeSignature -LiteralPath ");
  script.append(powershell_literal(path));
  for (std::string_view line : tail) {
    script.push_back('\n');
    script.append(line);
  }
  return script;
}

bool authenticode_status_is_valid(std::string_view status) { return equals_ignore_ascii_case(status, "valid"); }

bool is_store_signer(std::string_view subject, std::string_view issuer) {
  if (to_ascii_lower(trim_white_space(subject)) != kStorePublisher) return false;
  bool authority = false;
  bool organisation = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = issuer.find(',', start);
    const std::string piece =
        to_ascii_lower(trim_white_space(issuer.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (!piece.empty()) {
      authority = authority || piece.starts_with(kMarketplaceAuthority);
      organisation = organisation || piece == kMarketplaceOrganisation;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return authority && organisation;
}

PackageResult<AuthenticodeSignature> read_authenticode_signature(const std::filesystem::path& file,
                                                                 const AuthenticodeSettings& settings) {
  Command command = powershell_command(authenticode_script(utf8_lossy(path_to_utf8(file))), settings.powershell);
  emit_diagnostic(DiagnosticLevel::Info, kTarget, "Authenticode verification start");
  auto output = run_with_deadlines(std::move(command), ProcessDeadlines{std::nullopt, settings.deadline},
                                   settings.powershell.timing);
  if (!output.ok()) {
    return err(PackageError::authenticode("Get-AuthenticodeSignature: " + display_process_run_error(output.error())));
  }
  if (output->exit_code() != 0) {
    const std::string message =
        "Get-AuthenticodeSignature failed: " + std::string(trim_white_space(utf8_lossy(output->stderr_bytes)));
    emit_diagnostic(DiagnosticLevel::Warn, kTarget, "Authenticode verification failed error=" + message);
    return err(PackageError::authenticode(message));
  }
  WRENLOW_TRY(AuthenticodeSignature signature, signature_from_output(output->stdout_bytes));
  if (signature.valid && signature.storeSigned) {
    emit_diagnostic(DiagnosticLevel::Info, kTarget, "Authenticode verification passed signer=" + signature.subject);
  } else {
    emit_diagnostic(
        DiagnosticLevel::Warn, kTarget,
        "Authenticode verification failed error=status=" + signature.status + " subject=" + signature.subject);
  }
  return signature;
}

}  // namespace wrenlow::packages
