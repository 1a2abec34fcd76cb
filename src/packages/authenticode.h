// The Authenticode signature of one file as Windows reports it (Get-AuthenticodeSignature through
// Windows PowerShell), reduced to the few facts the library judges a signer by.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "packages/error.h"
#include "packages/powershell.h"

namespace wrenlow::packages {

struct AuthenticodeSignature {
  std::string status;
  std::string statusMessage;
  // Empty when the file has no signer certificate.
  std::string subject;
  std::string issuer;
  std::string thumbprint;
  bool valid = false;
  // Signed by the Microsoft Store's publisher identity, issued by its marketplace authority.
  bool storeSigned = false;

  bool operator==(const AuthenticodeSignature&) const = default;
};

struct AuthenticodeSettings {
  PowerShellSettings powershell;
  std::chrono::milliseconds deadline = std::chrono::seconds(45);
};

// An unsigned or badly signed file is no error: its record has `valid` false. Errors are of the
// kind Authenticode: the run failed, PowerShell failed, or its answer was not one JSON value.
PackageResult<AuthenticodeSignature> read_authenticode_signature(const std::filesystem::path& file,
                                                                 const AuthenticodeSettings& settings = {});

// The script that asks for the signature of the file at `path`.
std::string authenticode_script(std::string_view path);

// Exactly "valid" in any letter case, nothing around it.
bool authenticode_status_is_valid(std::string_view status);
bool is_store_signer(std::string_view subject, std::string_view issuer);

}  // namespace wrenlow::packages
