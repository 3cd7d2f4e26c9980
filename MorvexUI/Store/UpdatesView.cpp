/*
 * Builds the Updates page from three parts: a card for the launcher's own update settings, a card
 * for the latest OS release from the flash model, and below them a section listing installed apps
 * that have a Store update. The section is rebuilt whenever the application model's apps, updates,
 * busy apps or settings change, and the pending_ flag folds these into one rebuild per event-loop
 * turn. Flash-model signals only refresh the OS card and the check action. The check action
 * refreshes everything and is disabled while that refresh or a release check is running. Update
 * All hands its ids to UpdateWalk, which starts each app's update only after the previous app's
 * download job is gone.
 */
#include "MorvexUI/Store/UpdatesView.h"

#include "MorvexUI/Common/AppIcon.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PageScroll.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/CapsuleButton.h"
#include "MorvexUI/Store/CardFrame.h"
#include "MorvexUI/Store/StoreItemArt.h"
#include "MorvexUI/Update/UpdateSettings.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace morvex {

namespace {

// Walks a list of app ids, starting one update after the one before it has
// ended. Lives until the walk is done, then deletes itself.
class UpdateWalk : public QObject {
public:
    // The walk's parent is the model, not the view, so it keeps running if the view goes away. It
    // hears every change of the model's download tasks.
    UpdateWalk(AppModel& model, std::vector<std::string> ids)
        : QObject(&model), model_(model), ids_(std::move(ids)) {
        connect(&model_, &AppModel::downloadTasksChanged, this, &UpdateWalk::check);
    }

    void step() {
        while (next_ < ids_.size()) {
            const std::string& id = ids_[next_++];
            // waiting_ is empty while this loop runs, so a downloadTasksChanged emitted from
            // inside updateApp makes check() do nothing.
            model_.updateApp(id);
            // An update that started runs as the app's download job; one that
            // was refused or failed at once leaves none, and the walk goes on.
            if (model_.downloadTasks().count(id)) {
                waiting_ = id;
                return;
            }
        }
        // For example, with ids {a, b, c} where b is refused: the walk waits on a, then skips b in
        // the same loop and waits on c, and it deletes itself only after c's job is gone.
        deleteLater();
    }

private:
    void check() {
        // Only the end of the awaited app's job moves the walk on; changes to other apps' jobs are
        // ignored.
        if (!waiting_.empty() && !model_.downloadTasks().count(waiting_)) {
            waiting_.clear();
            step();
        }
    }

    AppModel& model_;
    std::vector<std::string> ids_;
    std::size_t next_ = 0;
    std::string waiting_;
};

// A card of the page: the secondary background, rounded by 16, behind a row
// with 20 pixels of padding, its parts 16 apart and centred on the row.
CardFrame* makeCard(const char* name, QHBoxLayout*& row) {
    // The card is created without a parent and takes one when the caller adds it to a layout.
    auto* card = new CardFrame(nullptr, 16);
    card->setObjectName(name);
    row = new QHBoxLayout(card);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(16);
    return card;
}

} // namespace

UpdatesView::UpdatesView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), check_(new QAction(this)), page_(new PageScroll(QString())) {
    setObjectName("updatesView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    page_->setObjectName("updatesPage");
    layout->addWidget(page_);
    check_->setObjectName("checkForUpdates");
    check_->setIcon(symbolIcon("arrow.clockwise"));
    // checking_ is set before refreshAll so the action is disabled at once. The QPointer stops the
    // completion from touching a view that has already been destroyed.
    connect(check_, &QAction::triggered, this, [this] {
        setChecking(true);
        QPointer<UpdatesView> self(this);
        model_.refreshAll([self] {
            if (self) {
                self->setChecking(false);
            }
        });
    });
    addAction(check_);

    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(32);

    QHBoxLayout* row = nullptr;
    CardFrame* launcherCard = makeCard("launcherCard", row);
    auto* icon = new PlainLabel(launcherCard);
    icon->setObjectName("launcherIcon");
    icon->setFixedSize(64, 64);
    // The icon is rendered once, at the device pixel ratio the widget has during construction.
    icon->setPixmap(programIcon().pixmap(QSize(64, 64), devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    launcher_ = new UpdateSettings(model_, launcherCard);
    row->addWidget(launcher_, 1, Qt::AlignVCenter);
    column_->addWidget(launcherCard);

    CardFrame* osCard = makeCard("osCard", row);
    osSymbol_ = new PlainLabel(osCard);
    osSymbol_->setFixedWidth(64);
    osSymbol_->setAlignment(Qt::AlignCenter);
    row->addWidget(osSymbol_, 0, Qt::AlignVCenter);
    // The symbol uses the window text colour, so changeEvent redraws it on every palette change.
    drawOSSymbol();
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    osTitle_ = new PlainLabel(osCard);
    osTitle_->setObjectName("osTitle");
    osTitle_->setFont(headlineFont());
    osTitle_->setWordWrap(true);
    osRelease_ = new PlainLabel(osCard);
    osRelease_->setObjectName("osRelease");
    osRelease_->setWordWrap(true);
    osStatus_ = new PlainLabel(osCard);
    osStatus_->setObjectName("osStatus");
    osStatus_->setWordWrap(true);
    StoreItemArt::makeSecondary(osStatus_);
    texts->addWidget(osTitle_);
    texts->addWidget(osRelease_);
    texts->addWidget(osStatus_);
    row->addLayout(texts, 1);
    openFlash_ = new QPushButton(osCard);
    openFlash_->setObjectName("openFlash");
    openFlash_->setFlat(true);
    openFlash_->setAutoDefault(false);
    connect(openFlash_, &QPushButton::clicked, this, &UpdatesView::openFlash);
    row->addWidget(openFlash_, 0, Qt::AlignVCenter);
    column_->addWidget(osCard);
    // This stretch keeps the cards at the top of the column; rebuild() puts its section at index
    // 2, between the OS card and this stretch.
    column_->addStretch(1);
    page_->setContent(content);

    connect(&model_, &AppModel::appsChanged, this, &UpdatesView::scheduleRebuild);
    connect(&model_, &AppModel::appUpdatesChanged, this, &UpdatesView::scheduleRebuild);
    connect(&model_, &AppModel::busyAppsChanged, this, &UpdatesView::scheduleRebuild);
    connect(&model_, &AppModel::settingsChanged, this, [this] {
        retranslate();
        scheduleRebuild();
    });
    // Each new flash model gets its own connections and an immediate refresh.
    connect(&model_, &AppModel::flashModelChanged, this, &UpdatesView::watchFlashModel);
    watchFlashModel();
    retranslate();
    rebuild();
}

void UpdatesView::watchFlashModel() {
    // A replaced model takes its connections with it.
    FlashModel* flash = &model_.flashModel();
    connect(flash, &FlashModel::releaseChanged, this, &UpdatesView::refreshOSCard);
    connect(flash, &FlashModel::releaseErrorChanged, this, &UpdatesView::refreshOSCard);
    connect(flash, &FlashModel::releaseCheckChanged, this, &UpdatesView::refreshOSCard);
    connect(flash, &FlashModel::releaseCheckChanged, this, &UpdatesView::refreshCheckAction);
    // Refreshing here shows the new model's state without waiting for its first signal.
    refreshOSCard();
    refreshCheckAction();
}

void UpdatesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The apps' update statuses are requested again each time the page is shown.
    model_.refreshUpdates();
}

void UpdatesView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        drawOSSymbol();
    }
}

void UpdatesView::drawOSSymbol() {
    osSymbol_->setPixmap(
        symbolPixmap("sdcard", 28, palette().color(QPalette::WindowText), devicePixelRatioF()));
}

void UpdatesView::retranslate() {
    const Localizer l = model_.localizer();
    page_->setTitle(l.text({.en = "Updates", .zhHans = "更新", .ja = "更新", .zhHant = "更新"}));
    check_->setText(l.text({.en = "Check for Updates",
                            .zhHans = "检查更新",
                            .ja = "更新を確認",
                            .zhHant = "檢查更新"}));
    check_->setToolTip(l.text({.en = "Check for updates",
                               .zhHans = "检查更新",
                               .ja = "更新を確認",
                               .zhHant = "檢查更新"}));
    osTitle_->setText(l.text({.en = "Morvex OS for R36S",
                              .zhHans = "R36S 的 Morvex OS",
                              .ja = "R36S用Morvex OS",
                              .zhHant = "R36S 的 Morvex OS"}));
    openFlash_->setText(l.text({.en = "Open Flash",
                                .zhHans = "前往刷机",
                                .ja = "カード書き込みを開く",
                                .zhHant = "前往刷寫"}));
    // The OS card holds localized text that depends on the release state, so it is rebuilt in the
    // new language.
    refreshOSCard();
}

void UpdatesView::refreshOSCard() {
    const FlashModel& flash = model_.flashModel();
    const Localizer l = model_.localizer();
    const auto& release = flash.release();
    if (release) {
        const QString tag = QString::fromStdString(release->tag);
        osRelease_->setText(l.text({.en = "Latest release: " + tag,
                                    .zhHans = "最新发布版本：" + tag,
                                    .ja = "最新リリース：" + tag,
                                    .zhHant = "最新發佈版本：" + tag}));
    }
    // With no release, the release label keeps its old text but is hidden, and so is the Open
    // Flash button.
    osRelease_->setVisible(release.has_value());
    openFlash_->setVisible(release.has_value());
    if (flash.isCheckingRelease()) {
        osStatus_->setText(l.text(
            {.en = "Checking…", .zhHans = "正在检查…", .ja = "確認中…", .zhHant = "正在檢查…"}));
    } else {
        // When no check is running, the status shows the release error, or nothing if there is
        // none. The label below is hidden whenever its text ends up empty.
        osStatus_->setText(flash.releaseError().value_or(QString()));
    }
    osStatus_->setVisible(!osStatus_->text().isEmpty());
}

void UpdatesView::refreshCheckAction() {
    // Both conditions matter: the view's own refreshAll and the flash model's release check each
    // disable the action.
    check_->setEnabled(!checking_ && !model_.flashModel().isCheckingRelease());
}

void UpdatesView::openFlash() {
    FlashModel& flash = model_.flashModel();
    // A card being prepared or written, or a write waiting for its
    // confirmation, keeps the image it was started with.
    if (!flash.isBusy() && !flash.confirming()) {
        flash.setSource(FlashModel::Source::latest());
    }
    if (model_.section() != Page::flash) {
        model_.setSection(Page::flash);
    }
}

void UpdatesView::setChecking(bool checking) {
    // Setting an unchanged value returns early, so it neither refreshes the action nor schedules a
    // rebuild.
    if (checking == checking_) {
        return;
    }
    checking_ = checking;
    refreshCheckAction();
    // The message shown when the list is empty depends on checking_, so the section has to be
    // built again.
    scheduleRebuild();
}

void UpdatesView::scheduleRebuild() {
    if (pending_) {
        return;
    }
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // rebuild() clears pending_, so a direct rebuild that runs before this queued call makes
        // the queued call do nothing.
        if (pending_) {
            rebuild();
        }
    });
}

void UpdatesView::updateInTurn(std::vector<std::string> ids) {
    (new UpdateWalk(model_, std::move(ids)))->step();
}

void UpdatesView::rebuild() {
    pending_ = false;
    Localizer l = model_.localizer();

    // These pointers into model_.apps() are used only during this build; the buttons' lambdas
    // capture ids, not pointers.
    std::vector<const InstalledApp*> rows;
    for (const InstalledApp& app : model_.apps()) {
        if (model_.appUpdates().count(app.manifest.id)) {
            rows.push_back(&app);
        }
    }

    auto* content = new QWidget;
    content->setObjectName("updatesSection");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* title = new PlainLabel(l.text({.en = "Games and Apps",
                                         .zhHans = "游戏和应用",
                                         .ja = "ゲームとアプリ",
                                         .zhHant = "遊戲和應用"}),
                                 content);
    QFont titleFont = title2Font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch();
    // Update All appears only when two or more apps have updates. Its lambda captures a copy of
    // the ids, so it updates exactly the apps listed in this build.
    if (rows.size() >= 2) {
        auto* all = new QPushButton(l.text({.en = "Update All",
                                            .zhHans = "全部更新",
                                            .ja = "すべて更新",
                                            .zhHant = "全部更新"}),
                                    content);
        all->setObjectName("updateAll");
        all->setFlat(true);
        std::vector<std::string> ids;
        for (const InstalledApp* app : rows) {
            ids.push_back(app->manifest.id);
        }
        connect(all, &QPushButton::clicked, this, [this, ids] { updateInTurn(ids); });
        header->addWidget(all);
    }
    column->addLayout(header);

    // With no rows, the section says "Checking…" while the view's own refresh runs, and otherwise
    // that everything is up to date.
    if (rows.empty()) {
        auto* empty = new PlainLabel(
            checking_ ? l.text({.en = "Checking…",
                                .zhHans = "正在检查…",
                                .ja = "確認中…",
                                .zhHant = "正在檢查…"})
                      : l.text({.en = "Everything from the Store is up to date.",
                                .zhHans = "从商店安装的内容都是最新版本。",
                                .ja = "ストアからインストールしたゲームとアプリはすべて最新です。",
                                .zhHant = "從商店安裝的內容都是最新版本。"}),
            content);
        empty->setObjectName("updatesEmpty");
        empty->setWordWrap(true);
        empty->setContentsMargins(0, 8, 0, 8);
        StoreItemArt::makeSecondary(empty);
        column->addWidget(empty);
    }
    // The UI language code picks each app's localized name from its manifest.
    std::string language = l.languageCode().toStdString();
    for (const InstalledApp* app : rows) {
        const std::string& id = app->manifest.id;
        auto* row = new QWidget(content);
        row->setObjectName("updateRow");
        row->setProperty("appID", QString::fromStdString(id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(14);
        AppIcon::Source icon;
        if (auto file = app->iconURL()) {
            icon.file = QUrl::fromLocalFile(QString::fromStdString(file->string()));
        }
        icon.name = QString::fromStdString(app->manifest.name);
        if (app->manifest.color) {
            icon.color = QString::fromStdString(*app->manifest.color);
        }
        line->addWidget(new AppIcon(icon, 56, row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name =
            new PlainLabel(QString::fromStdString(app->manifest.localizedName(language)), row);
        name->setFont(headlineFont());
        texts->addWidget(name);
        // at() finds the id because rows holds only apps whose id is in appUpdates. If the status
        // has no version, the label ends at the arrow, for example "1.0 → ".
        const StoreUpdateStatus& status = model_.appUpdates().at(id);
        auto* versions = new PlainLabel(QString::fromStdString(app->manifest.version) + " → " +
                                            QString::fromStdString(status.version.value_or("")),
                                        row);
        versions->setObjectName("updateVersions");
        StoreItemArt::makeSecondary(versions);
        texts->addWidget(versions);
        line->addLayout(texts, 1);
        // A busy app shows an indeterminate bar in place of its button, so no second update can be
        // started from this row.
        if (model_.busyApps().count(id)) {
            auto* spinner = new QProgressBar(row);
            spinner->setObjectName("updateBusy");
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(48, 8);
            line->addWidget(spinner);
        } else {
            auto* button = new CapsuleButton(
                l.text({.en = "Update", .zhHans = "更新", .ja = "更新", .zhHant = "更新"}), false,
                0, row);
            button->setObjectName("updateApp");
            // Every row's button reads "Update", so the accessible description adds the app's name
            // to tell them apart.
            button->setAccessibleDescription(name->text());
            connect(button, &QPushButton::clicked, this, [this, id] { model_.updateApp(id); });
            line->addWidget(button);
        }
        column->addWidget(row);
        auto* divider = new QFrame(content);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        divider->setForegroundRole(QPalette::Mid);
        column->addWidget(divider);
    }

    // In place of the section shown before, below the two cards.
    if (section_) {
        column_->removeWidget(section_);
        section_->hide();
        // The old section is taken out of the layout and hidden at once; deleteLater destroys it
        // when control returns to the event loop.
        section_->deleteLater();
    }
    section_ = content;
    // Index 2 puts the new section after the launcher card and the OS card, in front of the
    // column's stretch.
    column_->insertWidget(2, section_);
}

} // namespace morvex
