// The one failure value of the package library: which area failed, and what failed in English.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"

namespace wrenlow::packages {

enum class PackageErrorKind { Manifest, Checksums, MsixManifest, Authenticode, CapabilityProbe, Install, Io };

class PackageError {
 public:
  PackageError() = default;
  PackageError(PackageErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static PackageError manifest(std::string message) { return {PackageErrorKind::Manifest, std::move(message)}; }
  static PackageError checksums(std::string message) { return {PackageErrorKind::Checksums, std::move(message)}; }
  static PackageError msix_manifest(std::string message) {
    return {PackageErrorKind::MsixManifest, std::move(message)};
  }
  static PackageError authenticode(std::string message) { return {PackageErrorKind::Authenticode, std::move(message)}; }
  static PackageError capability_probe(std::string message) {
    return {PackageErrorKind::CapabilityProbe, std::move(message)};
  }
  static PackageError install(std::string message) { return {PackageErrorKind::Install, std::move(message)}; }
  static PackageError io(std::string message) { return {PackageErrorKind::Io, std::move(message)}; }

  PackageErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  bool operator==(const PackageError&) const = default;

 private:
  PackageErrorKind kind_ = PackageErrorKind::Io;
  std::string message_;
};

// The kind's prefix followed by the message, nothing after it.
std::string display_package_error(const PackageError& error);

template <class T>
using PackageResult = Result<T, PackageError>;
using PackageStatus = Status<PackageError>;

}  // namespace wrenlow::packages
