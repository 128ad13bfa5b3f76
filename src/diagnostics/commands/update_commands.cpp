#include "diagnostics/commands/update_commands.h"

#include "core/app.h"
#include "core/dispatcher.h"
#include "diagnostics/release_channel.h"

namespace qc::diagnostics {

namespace {

// Only the main window is granted the update commands, and a command body is not told its caller,
// so the check keeps its update object in the main window's table.
constexpr const char* kCheckingWindow = "main";

platform::Answer answer_of(const Status& status) {
  return status ? platform::Answer::success(nullptr) : platform::Answer::failure(status.error());
}

class UpdaterExtension final : public platform::UpdaterExtension {
 public:
  UpdaterExtension(App& app, std::shared_ptr<Updater> updater) : app_(app), updater_(std::move(updater)) {}

  void check(const std::string& window, platform::Responder done) override {
    run([this, window, done = std::move(done)]() mutable {
      // The configured endpoint: the stable channel's manifest.
      auto checked = updater_->check(*release_channel_endpoint("stable", updater_->config().release_endpoint), window);
      answer(done, checked ? platform::Answer::success(*checked ? update_metadata_json(**checked) : Json(nullptr))
                           : platform::Answer::failure(checked.error()));
    });
  }

  void download(const std::string& window, std::uint64_t rid, Progress progress, platform::Responder done) override {
    run([this, window, rid, progress = std::move(progress), done = std::move(done)]() mutable {
      answer(done, answer_of(updater_->download(window, narrow(rid), progress)));
    });
  }

  void install(const std::string& window, std::uint64_t rid, platform::Responder done) override {
    run([this, window, rid, done = std::move(done)]() mutable {
      finish_install(updater_->install(window, narrow(rid)), done);
    });
  }

  bool restore_previous_build() override { return updater_->restore_previous_build(); }

  void download_and_install(const std::string& window, std::uint64_t rid, Progress progress,
                            platform::Responder done) override {
    run([this, window, rid, progress = std::move(progress), done = std::move(done)]() mutable {
      auto downloaded = updater_->download(window, narrow(rid), progress);
      if (!downloaded) return answer(done, answer_of(downloaded));
      finish_install(updater_->install(window, narrow(rid)), done);
    });
  }

 private:
  // A resource id past 32 bits can never have been handed out; 0 is never one either.
  static std::uint32_t narrow(std::uint64_t rid) { return rid > UINT32_MAX ? 0 : static_cast<std::uint32_t>(rid); }

  void run(std::function<void()> work) { app_.runtime().blocking.spawn(std::move(work)); }

  void answer(platform::Responder& done, platform::Answer a) {
    app_.platform().post_to_ui([done = std::move(done), a = std::move(a)]() mutable { done(std::move(a)); });
  }

  // The new build is in place: answer, then restart into it (on Windows the installer would end
  // the program here). One task does both: had the restart its own, whatever the answer set off
  // (a caller ending the program) could run between them and the restart would never be asked.
  void finish_install(const Status& installed, platform::Responder& done) {
    if (!installed) return answer(done, answer_of(installed));
    app_.platform().post_to_ui(
        [&platform = app_.platform(), done = std::move(done), a = answer_of(installed)]() mutable {
          done(std::move(a));
          platform.restart();
        });
  }

  App& app_;
  std::shared_ptr<Updater> updater_;
};

}  // namespace

void register_update_commands(Dispatcher& d, std::shared_ptr<Updater> updater) {
  d.bind("check_update_for_channel", [updater](App&, std::string channel) -> Reply {
    if (!updater) return fail("updater is not available");
    auto endpoint = release_channel_endpoint(channel, updater->config().release_endpoint);
    if (!endpoint) return std::move(endpoint).take_error();
    auto checked = updater->check(*endpoint, kCheckingWindow);
    if (!checked) return std::move(checked).take_error();
    if (!*checked) return Json(nullptr);
    return update_metadata_json(**checked);
  });
}

std::shared_ptr<Updater> install_updater(App& app, UpdaterConfig config, HttpsGet get) {
  // Running here means this build has started: the build an update replaced is no longer needed,
  // nor are staging folders a killed install left. A few entries beside the install folder.
  remove_stale_update_folders(config.install_dir);
  auto updater = std::make_shared<Updater>(std::move(config), std::move(get));
  app.platform().set_updater(std::make_shared<UpdaterExtension>(app, updater));
  return updater;
}

}  // namespace qc::diagnostics
