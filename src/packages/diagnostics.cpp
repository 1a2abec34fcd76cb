#include "packages/diagnostics.h"

#include <mutex>
#include <utility>

namespace wrenlow::packages {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

DiagnosticSink& current_sink() {
  static DiagnosticSink sink;
  return sink;
}

}  // namespace

DiagnosticSink set_diagnostic_sink(DiagnosticSink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

void emit_diagnostic(DiagnosticLevel level, std::string_view target, std::string_view text) {
  std::lock_guard lock(sink_mutex());
  if (current_sink()) current_sink()(level, target, text);
}

}  // namespace wrenlow::packages
