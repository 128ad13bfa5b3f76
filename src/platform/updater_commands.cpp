/*
 * Turns a page's self-update commands into calls on the updater extension. A name outside the four
 * known commands is handed back with false and `respond` unused; past that point the result is
 * true, even when the answer is a failure. Arguments are checked before the updater is called, and
 * both download commands share one numbered message channel whose end marker goes out ahead of the
 * answer.
 */
#include "platform/updater_commands.h"

#include <optional>

namespace qc::platform {

std::optional<std::uint64_t> page_channel_id(const Json& value) {
  static const std::string prefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  // A bare prefix is refused here, since the loop below would not run and would give id 0.
  if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) return std::nullopt;
  std::uint64_t id = 0;
  for (std::size_t i = prefix.size(); i < text.size(); ++i) {
    const char c = text[i];
    // Up to 1844674407370955160 any further digit still fits, so the largest id accepted is
    // 18446744073709551609.
    if (c < '0' || c > '9' || id > (UINT64_MAX - 9) / 10) return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

bool handle_updater_command(const std::string& name, const Json& args, const std::string& window,
                            const std::shared_ptr<UpdaterExtension>& updater, const ChannelSender& send,
                            Responder respond) {
  if (name.rfind(kUpdaterCommandPrefix, 0) != 0) return false;
  const std::string command = name.substr(kUpdaterCommandPrefix.size());
  if (command != "check" && command != "download" && command != "install" && command != "download_and_install") {
    return false;
  }
  if (command == "check") {
    // With no updater a check succeeds with null, while the other commands fail further down.
    if (!updater)
      respond(Answer::success(nullptr));
    else
      updater->check(window, std::move(respond));
    return true;
  }

  const Json rid = args.is_object() ? args.value("rid", Json()) : Json();
  if (!rid.is_number_unsigned()) {
    respond(Answer::failure("invalid args `rid` for command `" + command + "`: expected a resource id"));
    return true;
  }
  const auto id = rid.get<std::uint64_t>();
  std::optional<std::uint64_t> channel;
  if (command != "install") {
    // `args` is an object here: for anything else `rid` came out null and was refused above.
    channel = page_channel_id(args.value("onEvent", Json()));
    if (!channel) {
      respond(Answer::failure("invalid args `onEvent` for command `" + command + "`: expected a channel"));
      return true;
    }
  }
  if (!updater) {
    respond(Answer::failure("resource id " + std::to_string(id) + " is invalid"));
    return true;
  }
  if (command == "install") {
    updater->install(window, id, std::move(respond));
    return true;
  }

  // Messages are numbered in the order they are sent; the page's channel puts them back in that
  // order. The end marker follows the last message, before the answer.
  auto index = std::make_shared<std::uint64_t>(0);
  // Both lambdas hold the same counter: after messages 0 and 1 the end marker gets 2.
  auto progress = [send, window, ch = *channel, index](const Json& message) {
    send(window, ch, (*index)++, message, false);
  };
  auto done = [send, window, ch = *channel, index, respond = std::move(respond)](Answer answer) {
    send(window, ch, (*index)++, nullptr, true);
    respond(std::move(answer));
  };
  if (command == "download")
    updater->download(window, id, std::move(progress), std::move(done));
  else
    updater->download_and_install(window, id, std::move(progress), std::move(done));
  return true;
}

}  // namespace qc::platform
