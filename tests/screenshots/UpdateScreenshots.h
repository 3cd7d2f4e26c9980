#pragma once

// The launcher's and the OS's releases as the Updates page, the Settings page
// and the update prompt show them. Both release feeds are served on this
// machine and signed with keys made here: no picture reaches the internet or
// depends on what it says today.

#include "MorvexUI/App/Navigation.h"
#include "MorvexUI/App/RootView.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"
#include "tests/support/SignedOSFeed.h"
#include "tests/ui/support/UpdateBench.h"

#include <QGuiApplication>
#include <QScreen>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

namespace morvex::test {

class UpdateScreenshots {
public:
    // Before the window first shows, which starts the checks: the models get
    // the feeds here, with an OS release and a launcher release to offer.
    // `settle` runs the event loop for that many milliseconds.
    UpdateScreenshots(AppModel& model, RootView& window, const std::filesystem::path& keys,
                      std::function<void(int)> settle)
        : model_(model), window_(window), settle_(std::move(settle)),
          feed_(std::make_shared<SignedOSFeed>(keys)), key_(keys, "launcher-release") {
        feed_->publish("v1.4.0");
        FlashModel::Services flash = FlashModel::Services::system();
        flash.latestRelease = [feed = feed_](std::stop_token stop) { return feed->latest(stop); };
        model_.setFlashModel(
            std::make_unique<FlashModel>(model_, FlashModel::systemMonitor(), std::move(flash)));

        release_ = UpdateBench::release(
            "1.4.0", {{"en", "Cards write faster, and the Store opens at the page you left.\n"
                             "Fixes a crash when a card is removed during a write."},
                      {"ja", "カードの書き込みが速くなり、ストアは前回のページから開きます。\n"
                             "書き込み中にカードを抜くと終了してしまう問題を修正しました。"}});
        publishLauncherRelease(feed_->store, key_, release_);
        UpdateModel::Services update = UpdateModel::Services::system(model_.environment());
        update.feed = std::make_shared<const UpdateFeed>(feed_->store.url() + "/files/latest.json",
                                                         feed_->store.url() + "/files/releases/",
                                                         key_.publicKeyLine());
        model_.updateModel()->setServices(std::move(update));
        // Offered on the pages, but the prompt only shows in its own pictures.
        model_.updateModel()->dismiss(release_);
    }

    // Saves the update prompt over the Updates page as
    // <folder>/<prefix>-update-prompt.png; answers how many pictures were saved.
    int save(const QString& folder, const QString& prefix) {
        goToPage(model_, Page::updates);
        settle_(300);
        UpdateModel& update = *model_.updateModel();
        update.setPrompt(release_);
        settle_(600);
        // The prompt is a window of its own: the picture is the screen around
        // the main window, so that both show.
        const QRect frame = window_.frameGeometry();
        const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(
            0, frame.x(), frame.y(), frame.width(), frame.height());
        update.setPrompt(std::nullopt);
        settle_(200);
        return picture.save(QString("%1/%2-update-prompt.png").arg(folder, prefix)) ? 1 : 0;
    }

private:
    AppModel& model_;
    RootView& window_;
    std::function<void(int)> settle_;
    // Shared with the flash model's release service, which may outlive this.
    std::shared_ptr<SignedOSFeed> feed_;
    SSHKeyPair key_;
    LauncherRelease release_;
};

} // namespace morvex::test
