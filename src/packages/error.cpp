#include "packages/error.h"

namespace wrenlow::packages {
namespace {

const char* prefix(PackageErrorKind kind) {
  switch (kind) {
    case PackageErrorKind::Manifest:
      return "failed to parse manifest: ";
    case PackageErrorKind::Checksums:
      return "failed to parse checksums: ";
    case PackageErrorKind::MsixManifest:
      return "failed to parse MSIX manifest: ";
    case PackageErrorKind::Authenticode:
      return "Authenticode verification error: ";
    case PackageErrorKind::CapabilityProbe:
      return "capability probe error: ";
    case PackageErrorKind::Install:
      return "install error: ";
    case PackageErrorKind::Io:
      return "io error: ";
  }
  return "io error: ";
}

}  // namespace

std::string display_package_error(const PackageError& error) { return prefix(error.kind()) + error.message(); }

}  // namespace wrenlow::packages
