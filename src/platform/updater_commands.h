#pragma once
// The framework commands of the self-update extension, read and answered the same way by both
// desktop backends: "plugin:updater|check", "download", "install" and "download_and_install".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace qc::platform {

inline constexpr std::string_view kUpdaterCommandPrefix = "plugin:updater|";

// Sends message number `index` of a page channel (or its end marker) to a window.
using ChannelSender = std::function<void(const std::string& window, std::uint64_t channel, std::uint64_t index,
                                         const Json& message, bool end)>;

// The id of a page channel argument ("__CHANNEL__:<id>").
std::optional<std::uint64_t> page_channel_id(const Json& value);

// Answers one "plugin:updater|..." command. False when `name` is not one of them.
bool handle_updater_command(const std::string& name, const Json& args, const std::string& window,
                            const std::shared_ptr<UpdaterExtension>& updater, const ChannelSender& send,
                            Responder respond);

}  // namespace qc::platform
