// The ChatGPT app's part of install_codex_app and update_codex_app, and their shared steps. The
// commands hold a ChatGPT task slot around these, end CC Switch before them and run them on the
// blocking pool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "chatgpt/chatgpt_context.h"
#include "chatgpt/install_flow.h"
#include "records/chatgpt_app.h"

namespace wrenlow::chatgpt {

// The full name of the registered package when the managed app is that package.
std::optional<std::string> old_msix_package_name(const ChatGptContext& context);

// The folder of the app in place after installing (or repairing) it.
Result<std::filesystem::path> install_chatgpt(const ChatGptContext& context, const ProgressEvents& events,
                                              std::string_view request_id, bool force_repair);

Result<records::CodexInstallResult> run_install_codex_app(const ChatGptContext& context, const ProgressEvents& events,
                                                          std::string_view request_id, bool force_repair);

Result<records::CodexUpdateResult> run_update_codex_app(const ChatGptContext& context, const ProgressEvents& events,
                                                        std::string_view request_id,
                                                        const UpdateExpectation& expectation);

}  // namespace wrenlow::chatgpt
