/*
 * Shows one control per Store item that follows both the AppModel and the Store model. The
 * constructor subscribes to app, update and settings changes and to the Store model being
 * replaced. watchStore rewires the per-item install signal each time the Store model changes.
 * Every change runs refresh, which asks chooseForm for the form, rebuilds the content when the
 * form differs or built_ was cleared, and passes the install fraction to the ring. A click on the
 * capsule button runs act for the current form.
 */
#include "MorvexUI/Store/StoreActionButton.h"

#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/CapsuleButton.h"
#include "MorvexUI/Store/HandheldBadge.h"
#include "MorvexUI/Store/ProgressRing.h"
#include "MorvexUI/Store/StoreItemText.h"
#include "MorvexUI/Store/StoreModel.h"

#include <QHBoxLayout>
#include <QLabel>

namespace morvex {

StoreActionButton::StoreActionButton(AppModel& model, StoreSummary item, bool large,
                                     QWidget* parent)
    : QWidget(parent), model_(model), item_(std::move(item)), large_(large),
      layout_(new QHBoxLayout(this)) {
    setObjectName("storeActionButton");
    layout_->setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&model_, &AppModel::appsChanged, this, &StoreActionButton::refresh);
    connect(&model_, &AppModel::appUpdatesChanged, this, &StoreActionButton::refresh);
    // Clearing built_ forces a rebuild even with the same form, so every text is made again from
    // the localizer.
    connect(&model_, &AppModel::settingsChanged, this, [this] {
        built_ = false;
        refresh();
    });
    connect(&model_, &AppModel::storeModelChanged, this, &StoreActionButton::watchStore);
    watchStore();
}

void StoreActionButton::watchStore() {
    // The old connections go first, so a replaced Store model no longer triggers refresh for this
    // button.
    for (auto& connection : storeConnections_) {
        disconnect(connection);
    }
    storeConnections_.clear();
    store_ = model_.storeModel();
    if (store_) {
        QString repo = QString::fromStdString(item_.repo);
        // Only installs of this item's repo cause a refresh. The repo is converted to a QString
        // once here and not on every signal.
        storeConnections_.push_back(
            connect(store_, &StoreModel::installingChanged, this, [this, repo](const QString& r) {
                if (r == repo) {
                    refresh();
                }
            }));
    }
    refresh();
}

StoreActionButton::Form StoreActionButton::chooseForm() const {
    // The order sets priority. An install in progress wins. Next comes a copy the Store matches as
    // installed: update if an update is pending for its id, else play for games and open for the
    // rest. Then any app whose manifest id equals the item's appID shows as installed. Then get,
    // if the item runs on this platform, and handheld last.
    if (store_ && store_->installing().count(item_.repo)) {
        return Form::progress;
    }
    if (auto installed = store_ ? store_->installedAppForItem(item_) : std::nullopt) {
        if (model_.appUpdates().count(installed->manifest.id)) {
            return Form::update;
        }
        return StoreItemText::isGame(item_) ? Form::play : Form::open;
    }
    for (const InstalledApp& app : model_.apps()) {
        if (app.manifest.id == item_.appID) {
            return Form::installed;
        }
    }
    const Platform& platform = model_.platform();
    if (item_.runsOn(platform.targets, platform.tier)) {
        return Form::get;
    }
    return Form::handheld;
}

void StoreActionButton::refresh() {
    Form form = chooseForm();
    // The widgets are kept while only the fraction changes; they are rebuilt only for a new form
    // or a cleared built_.
    if (!built_ || form != form_) {
        build(form);
    }
    if (form_ == Form::progress) {
        // A default-constructed iterator stands in for "none" when there is no Store model, and
        // store_ is checked again before it is compared or read.
        auto found = store_ ? store_->installing().find(item_.repo)
                            : std::map<std::string, double>::const_iterator();
        if (store_ && found != store_->installing().end()) {
            // In the progress form content_ is the ring itself, not its holder, so this cast
            // matches what build stored.
            static_cast<ProgressRing*>(content_)->setFraction(found->second);
        }
    }
}

void StoreActionButton::build(Form form) {
    form_ = form;
    built_ = true;
    // Focus stays with the button as its form changes; hiding the focused
    // content would hand it to the next card, which then shows its ring.
    const bool focused = content_ && content_->hasFocus();
    if (focused) {
        setFocus(Qt::OtherFocusReason);
    }
    if (content_) {
        // A click can lead here from inside the button's own signal.
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    Localizer l = model_.localizer();
    QString title;
    switch (form) {
    case Form::progress: {
        auto* holder = new QWidget(this);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        auto* ring = new ProgressRing(large_ ? 26 : 18, holder);
        ring->setObjectName("storeActionProgress");
        row->addStretch();
        row->addWidget(ring);
        row->addStretch();
        // Stretches on both sides centre the ring in a holder fixed at 64 wide.
        holder->setFixedWidth(64);
        content_ = ring;
        layout_->addWidget(holder);
        // The ring is the content the fraction is read from; the holder goes with it.
        connect(ring, &QObject::destroyed, holder, &QObject::deleteLater);
        setAccessibleName(StoreItemText::name(item_, l));
        // The progress form has no button to act on, so the widget itself carries the item's name.
        // It also returns before the focus step at the end, so focus stays on this widget.
        return;
    }
    case Form::installed: {
        auto* label = new PlainLabel(l.text({.en = "Installed",
                                             .zhHans = "已安装",
                                             .ja = "インストール済み",
                                             .zhHant = "已安裝"}),
                                     this);
        label->setObjectName("storeActionInstalled");
        label->setFont(systemFont(large_ ? 15 : 12));
        QPalette palette = label->palette();
        QColor secondary = palette.color(QPalette::WindowText);
        secondary.setAlphaF(0.6);
        palette.setColor(QPalette::WindowText, secondary);
        label->setPalette(palette);
        content_ = label;
        layout_->addWidget(label);
        return;
    }
    case Form::handheld: {
        auto* badge = new HandheldBadge(l, large_, this);
        content_ = badge;
        layout_->addWidget(badge);
        return;
    }
    case Form::update:
        title = l.text({.en = "Update", .zhHans = "更新", .ja = "更新", .zhHant = "更新"});
        break;
    case Form::play:
        title = l.text({.en = "Play", .zhHans = "开始", .ja = "プレイ", .zhHant = "開始"});
        break;
    case Form::open:
        title = l.text({.en = "Open", .zhHans = "打开", .ja = "開く", .zhHant = "開啟"});
        break;
    case Form::get:
        title = l.text({.en = "Get", .zhHans = "获取", .ja = "入手", .zhHant = "獲取"});
        break;
    }
    auto* button = new CapsuleButton(title, large_, large_ ? 76 : 44, this);
    button->setObjectName("storeAction");
    // Named as it reads; the item it acts on is in the description.
    button->setAccessibleDescription(StoreItemText::name(item_, l));
    connect(button, &QPushButton::clicked, this, &StoreActionButton::act);
    content_ = button;
    layout_->addWidget(button);
    // Focus moves to the new button only if the old content had it.
    if (focused) {
        button->setFocus(Qt::OtherFocusReason);
    }
}

void StoreActionButton::act() {
    switch (form_) {
    case Form::get:
        if (store_) {
            store_->install(item_);
        }
        return;
    case Form::update:
    case Form::play:
    case Form::open: {
        // The installed app is looked up again at click time, not kept from chooseForm, and
        // nothing happens if it is no longer found.
        auto installed = store_ ? store_->installedAppForItem(item_) : std::nullopt;
        if (!installed) {
            return;
        }
        if (form_ == Form::update) {
            model_.updateApp(installed->manifest.id);
        } else {
            model_.launch(*installed);
        }
        return;
    }
    default:
        return;
    }
}

double StoreActionButton::fraction() const {
    if (form_ != Form::progress || !content_) {
        return 0;
    }
    return static_cast<ProgressRing*>(content_)->fraction();
}

QString StoreActionButton::text() const {
    if (auto* button = qobject_cast<QPushButton*>(content_)) {
        return button->text();
    }
    if (auto* label = qobject_cast<QLabel*>(content_)) {
        return label->text();
    }
    if (auto* badge = qobject_cast<HandheldBadge*>(content_)) {
        return badge->title();
    }
    return {};
}

} // namespace morvex
