/*
 * Shows the launcher's update section: a status line, a progress bar, a reason, a last-check
 * caption and one button, all redrawn from UpdateModel. redraw runs on each change to the state,
 * the last-check time or the app settings, and reads everything from the model again. The button
 * opens the prompt for an available release or starts a check the user asked for.
 */
#include "MorvexUI/Update/UpdateSettings.h"

#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace morvex {

namespace {

using Kind = UpdateModel::State::Kind;

// A copy of the palette with only WindowText swapped for the secondary colour.
QPalette secondaryPalette(const QPalette& palette) {
    QPalette secondary = palette;
    secondary.setColor(QPalette::WindowText, secondaryTextColor(palette));
    return secondary;
}

// idle reads the same as checking; failed shows the model's message as given; version is empty for
// states without a release.
QString statusText(const Localizer& l, const UpdateModel& model) {
    const UpdateModel::State& state = model.state();
    const QString current = model.currentVersion();
    const QString version = QString::fromStdString(state.release.version);
    switch (state.kind) {
    case Kind::idle:
    case Kind::checking:
        return l.text({"Checking for updates…", "正在检查更新…", "更新を確認中…", "正在檢查更新…"});
    case Kind::upToDate:
        return l.text({"Morvex " + current + " is up to date",
                       "Morvex " + current + " 已是最新版本", "Morvex " + current + "は最新です",
                       "Morvex " + current + " 已是最新版本"});
    case Kind::noRelease:
        return l.text({"Morvex " + current + "; no newer version is published",
                       "Morvex " + current + "，还没有发布新版本",
                       "Morvex " + current + "より新しいバージョンはまだ公開されていません",
                       "Morvex " + current + "，還沒有發佈新版本"});
    case Kind::available:
        return l.text({"Morvex " + version + " is available", "Morvex " + version + " 已推出",
                       "Morvex " + version + "が利用できます", "Morvex " + version + " 已推出"});
    case Kind::downloading:
        return l.text({"Downloading " + version + "…", "正在下载 " + version + "…",
                       version + "をダウンロード中…", "正在下載 " + version + "…"});
    case Kind::waitingForFlash:
        return l.text({version + " installs when the card is written",
                       version + " 将在写卡完成后安装",
                       "カードへの書き込みが終わると" + version + "をインストールします",
                       version + " 將在寫卡完成後安裝"});
    case Kind::waitingForApps:
        return l.text({version + " installs when the open games are quit",
                       version + " 将在退出正在运行的游戏后安装",
                       "起動中のゲームを終了すると" + version + "をインストールします",
                       version + " 將在退出正在運行的遊戲後安裝"});
    case Kind::installing:
        return l.text({"Installing " + version + "…", "正在安装 " + version + "…",
                       version + "をインストール中…", "正在安裝 " + version + "…"});
    case Kind::failed:
        return state.message;
    }
    // Reached only for a value outside the enum.
    return {};
}

} // namespace

UpdateSettings::UpdateSettings(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName("updateSettings");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    status_ = new PlainLabel;
    status_->setObjectName("updateStatus");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress_ = new QProgressBar;
    progress_->setObjectName("updateProgress");
    // A range of 0 to 1000 gives steps of one tenth of a percent.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(240);
    reason_ = new PlainLabel;
    reason_->setObjectName("updateReason");
    reason_->setWordWrap(true);
    reason_->setFont(captionFont());
    checked_ = new PlainLabel;
    checked_->setObjectName("updateChecked");
    checked_->setFont(captionFont());
    status_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    lines->addWidget(status_);
    lines->addWidget(progress_, 0, Qt::AlignLeft);
    lines->addWidget(reason_);
    lines->addWidget(checked_);
    // The text column takes the free width, so the button keeps to the right.
    row->addLayout(lines, 1);
    button_ = new QPushButton;
    button_->setObjectName("updateButton");
    // The button becomes default only when redraw makes it so.
    button_->setAutoDefault(false);
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(button_, 0, Qt::AlignVCenter);

    UpdateModel* model = app_.updateModel();
    connect(button_, &QPushButton::clicked, this, [this] {
        UpdateModel* model = app_.updateModel();
        // An available release reopens the prompt even after a dismiss; any other state starts a
        // user check, which also forgets the dismiss.
        if (model->state().kind == Kind::available)
            model->setPrompt(model->state().release);
        else
            model->check(true);
    });
    connect(model, &UpdateModel::stateChanged, this, &UpdateSettings::redraw);
    connect(model, &UpdateModel::lastCheckedChanged, this, &UpdateSettings::redraw);
    // Settings changes redraw too, since every text comes from app_.localizer().
    connect(&app_, &AppModel::settingsChanged, this, &UpdateSettings::redraw);
    redraw();
}

void UpdateSettings::redraw() {
    const UpdateModel& model = *app_.updateModel();
    const UpdateModel::State& state = model.state();
    const Localizer l = app_.localizer();

    status_->setText(statusText(l, model));
    QFont font = status_->font();
    // Only an available release is shown in bold.
    font.setBold(state.kind == Kind::available);
    status_->setFont(font);
    // Built each time from the widget's own palette, so leaving the failed state brings back the
    // normal colour.
    QPalette colours = palette();
    if (state.kind == Kind::failed)
        colours.setColor(QPalette::WindowText, QColor(0xd7, 0x2c, 0x20));
    status_->setPalette(colours);

    progress_->setVisible(state.kind == Kind::downloading);
    // Clamped and rounded: 0.4237 gives 423.7 + 0.5, which is 424.
    progress_->setValue(int(std::clamp(state.fraction, 0.0, 1.0) * 1000 + 0.5));

    // Hidden until the first check has ended.
    checked_->setVisible(model.lastChecked().has_value());
    if (model.lastChecked()) {
        // The user's own time format, whatever the interface language.
        const QString time =
            QLocale::system().toString(model.lastChecked()->time(), QLocale::ShortFormat);
        checked_->setText(l.text({"Checked " + time + "; checks every 2 minutes",
                                  "上次检查：" + time + "，每 2 分钟检查一次",
                                  "最終確認：" + time + "（2分ごとに確認）",
                                  "上次檢查：" + time + "，每 2 分鐘檢查一次"}));
        checked_->setPalette(secondaryPalette(palette()));
    }

    // A copy that cannot install the release it found says why, beside it.
    const std::optional<QString> problem =
        state.kind == Kind::available ? model.installProblem() : std::nullopt;
    // Outside the available state the reason is hidden and empty.
    reason_->setVisible(problem.has_value());
    reason_->setText(problem.value_or(QString()));
    if (problem)
        reason_->setPalette(secondaryPalette(palette()));

    if (state.kind == Kind::available) {
        button_->setText(l.text({"Install…", "安装…", "インストール…", "安裝…"}));
        // Default and enabled only when this copy can install the release.
        button_->setDefault(!problem);
        button_->setEnabled(!problem);
    } else {
        button_->setText(l.text({"Check Now", "立即检查", "今すぐ確認", "立即檢查"}));
        button_->setDefault(false);
        // Disabled while busy, when check() would only run done and return.
        button_->setEnabled(!model.busy());
    }
}

} // namespace morvex
