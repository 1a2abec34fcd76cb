// Diagnostic events of the package library: English texts for whoever listens, each with the
// module that raised it ("wrenlow_windows_chatgpt::<module>"). Nobody listens by default, so an
// event costs a lookup and nothing is written anywhere.
#pragma once

#include <functional>
#include <string_view>

namespace wrenlow::packages {

enum class DiagnosticLevel { Debug, Info, Warn, Error };

using DiagnosticSink = std::function<void(DiagnosticLevel, std::string_view target, std::string_view text)>;

// Installs the listener (an empty one removes it); returns the one it replaces.
DiagnosticSink set_diagnostic_sink(DiagnosticSink sink);

void emit_diagnostic(DiagnosticLevel level, std::string_view target, std::string_view text);

}  // namespace wrenlow::packages
