/*
 * A base page for Store pages that show one of three states: a busy indicator, a failure with Try
 * Again, or the subclass's content. build() works out which state applies from the StoreModel. It
 * returns null when the state, its key and the UI language are all the same as last time, and
 * builds a new widget otherwise. The Reload action lives as long as the page and reloads whichever
 * Store the page has.
 */
#include "MorvexUI/Store/StoreLoading.h"

#include "MorvexUI/Common/EmptyState.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"

#include <QAction>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvex {

StoreLoading::StoreLoading(AppModel& model, QWidget* parent)
    : StorePage(model, parent), reload_(new QAction(this)) {
    reload_->setObjectName("reloadStore");
    reload_->setIcon(symbolIcon("arrow.clockwise"));
    reload_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // The shortcut fires only while focus is inside this page, so several Store pages can each
    // carry Ctrl+R.
    reload_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(reload_, &QAction::triggered, this, [this] {
        // When no Store is attached, the trigger does nothing.
        if (store()) {
            store()->reload();
        }
    });
    addAction(reload_);
}

void StoreLoading::watch(StoreModel& store) {
    follow(store, &StoreModel::featuredChanged);
    follow(store, &StoreModel::shelvesChanged);
    follow(store, &StoreModel::errorChanged);
    // build() depends on each of these values.
    follow(store, &StoreModel::loadTaskChanged);
}

QWidget* StoreLoading::build() {
    // These are set on every build, before the early return below, so the action's text follows
    // the UI language even when the page body stays the same.
    reload_->setText(
        model().text({.en = "Reload", .zhHans = "刷新", .ja = "再読み込み", .zhHant = "刷新"}));
    reload_->setToolTip(model().text({.en = "Reload the Store",
                                      .zhHans = "刷新商店",
                                      .ja = "ストアを再読み込み",
                                      .zhHant = "刷新商店"}));
    StoreModel* store = this->store();
    QString language = model().localizer().languageCode();
    // A retry shows progress again until its load ends.
    std::tuple<int, std::size_t, QString> next{1, 0, language};
    // Content wins over a failure, so a ready page keeps its content even after a later reload
    // fails. A failure is shown only when no load is running; while a load runs, the state stays
    // at progress.
    if (store && ready(*store)) {
        next = {3, contentKey(*store), language};
    } else if (store && store->error() && !store->loadTask()) {
        // The failure key is the hash of its text, so a different message rebuilds the page while
        // the same message repeated does not.
        next = {2, qHash(*store->error()), language};
    }
    if (next == shown_) {
        return nullptr;
    }
    shown_ = next;
    if (std::get<0>(next) == 3) {
        return content(*store);
    }
    if (std::get<0>(next) == 2) {
        auto* retry = new QPushButton(
            model().text({.en = "Try Again", .zhHans = "重试", .ja = "再試行", .zhHant = "重試"}));
        retry->setObjectName("tryAgain");
        // A QPointer, so a click after the Store is gone does nothing.
        QPointer<StoreModel> target = store;
        connect(retry, &QPushButton::clicked, this, [target] {
            if (target) {
                target->reload();
            }
        });
        auto* failure = new EmptyState("wifi.exclamationmark",
                                       model().text({.en = "The Store cannot be reached",
                                                     .zhHans = "无法连接商店",
                                                     .ja = "ストアに接続できません",
                                                     .zhHant = "無法連接商店"}),
                                       *store->error(), retry);
        failure->setObjectName("storeFailure");
        return failure;
    }
    // The remaining cases are no Store yet, a load in progress, or a failure with a retry under
    // way.
    return busyIndicator("storeLoadingIndicator");
}

void StoreLoading::showEvent(QShowEvent* event) {
    StorePage::showEvent(event);
    // Every Store page asks for the featured document, Games and Apps included.
    if (store() && !store()->featured()) {
        store()->reload();
    }
}

} // namespace morvex
