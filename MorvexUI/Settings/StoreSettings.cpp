/*
 * Builds the Store part of Settings: a mirror domain field with Save and Restore buttons, an error
 * line, and a Download Center list kept in step with AppModel. apply validates the text with
 * StoreMirror::validate, hands the result to the model, and then shows either the domain in use or
 * an error. syncDownloads runs on each storeDownloadsChanged signal and matches the rows to the
 * model's list by download id. It reuses and refreshes existing rows, builds rows for new ids and
 * deletes rows whose ids are gone. rowByID_ holds the id-to-row map between syncs.
 */
#include "MorvexUI/Settings/StoreSettings.h"

#include "MorvexCore/Store/StoreMirror.h"
#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Model/AppModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvex {

namespace {

void setSecondary(QLabel* label) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, secondaryTextColor(label->palette()));
    label->setPalette(colours);
}

} // namespace

StoreSettings::StoreSettings(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName("storeSettings");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* row = new QHBoxLayout;
    const QString fieldTitle =
        app_.text({"Mirror domain", "镜像域名", "ミラードメイン", "鏡像網域"});
    auto* label = new PlainLabel(fieldTitle, this);
    field_ = new QLineEdit(this);
    field_->setObjectName("mirrorDomainField");
    field_->setPlaceholderText(fieldTitle);
    field_->setAccessibleName(fieldTitle);
    field_->setText(app_.mirrorDomain());
    label->setBuddy(field_);
    // Return in the field and the Save button both apply the text exactly as typed.
    connect(field_, &QLineEdit::returnPressed, this, [this] { apply(field_->text()); });
    save_ = new QPushButton(app_.text({"Save", "保存", "保存", "儲存"}), this);
    save_->setObjectName("saveMirrorButton");
    save_->setAutoDefault(false);
    connect(save_, &QPushButton::clicked, this, [this] { apply(field_->text()); });
    restore_ = new QPushButton(
        app_.text({"Restore official source", "恢复官方源", "公式の配信元に戻す", "恢復官方來源"}),
        this);
    restore_->setObjectName("restoreOfficialButton");
    restore_->setAutoDefault(false);
    // The official domain goes through the same path as typed text, so it is validated and can be
    // refused in the same way.
    connect(restore_, &QPushButton::clicked, this, [this] {
        apply(QString::fromUtf8(StoreMirror::officialDomain.data(),
                                qsizetype(StoreMirror::officialDomain.size())));
    });
    row->addWidget(label);
    row->addWidget(field_, 1);
    row->addWidget(save_);
    row->addWidget(restore_);
    column->addLayout(row);

    error_ = new PlainLabel(this);
    error_->setObjectName("mirrorError");
    error_->setWordWrap(true);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x2c, 0x20));
    error_->setPalette(red);
    // Stays hidden until setError is given a message.
    error_->hide();
    column->addWidget(error_);

    center_ = new PlainLabel(
        app_.text({"Download Center", "下载中心", "ダウンロードセンター", "下載中心"}), this);
    center_->setFont(headlineFont());
    column->addSpacing(6);
    column->addWidget(center_);
    none_ = new PlainLabel(
        app_.text({"No downloads", "没有下载任务", "ダウンロードはありません", "沒有下載任務"}),
        this);
    none_->setObjectName("noDownloadsLabel");
    setSecondary(none_);
    column->addWidget(none_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(8);
    column->addLayout(rows_);

    connect(&app_, &AppModel::storeDownloadsChanged, this, &StoreSettings::syncDownloads);
    connect(&app_, &AppModel::mirrorDomainChanged, this, [this] {
        // While an error shows, the field keeps the rejected text the user typed, so a domain
        // change from elsewhere does not overwrite it.
        if (!errorText_)
            field_->setText(app_.mirrorDomain());
    });
    // The first sync makes the list and the No downloads label match the model before any signal
    // arrives.
    syncDownloads();
}

void StoreSettings::setError(std::optional<QString> text) {
    // errorText_ also tells the mirrorDomainChanged handler whether to leave the field alone.
    errorText_ = std::move(text);
    error_->setText(errorText_.value_or(QString()));
    error_->setVisible(errorText_.has_value());
}

void StoreSettings::apply(const QString& text) {
    // Only the domain that validate returns, never the raw text, is passed on to the model.
    std::optional<std::string> domain = StoreMirror::validate(text.toStdString());
    if (!domain) {
        const QString example = QString::fromLatin1(exampleDomain);
        setError(app_.text({"Enter a domain like " + example, "请输入域名，例如 " + example,
                            example + " のようなドメインを入力してください",
                            "請輸入網域，例如 " + example}));
        return;
    }
    // A refusal from the model arrives as an exception and is shown as the model's error text; the
    // field keeps the typed text.
    try {
        app_.setStoreDomain(QString::fromStdString(*domain));
    } catch (...) {
        setError(app_.errorText(std::current_exception()));
        return;
    }
    // While downloads run the domain stays; the field then shows the one in use.
    field_->setText(app_.mirrorDomain());
    setError(std::nullopt);
}

QWidget* StoreSettings::downloadRow(const std::string& appID) const {
    auto found = rowByID_.find(appID);
    return found == rowByID_.end() ? nullptr : found->second;
}

void StoreSettings::syncDownloads() {
    const auto& downloads = app_.storeDownloads();
    none_->setVisible(downloads.empty());
    // kept collects the rows of this pass by id; any earlier row missing from it is deleted after
    // the loop.
    std::map<std::string, QWidget*> kept;
    for (const auto& download : downloads) {
        QWidget* row = downloadRow(download.id);
        // A row is built only the first time an id appears; later syncs change only its texts, bar
        // and visibility.
        if (row == nullptr) {
            row = new QWidget(this);
            row->setObjectName(QString::fromStdString("download:" + download.id));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(4);
            auto* name = new PlainLabel(row);
            name->setObjectName("downloadName");
            texts->addWidget(name);
            auto* phase = new PlainLabel(row);
            phase->setObjectName("downloadPhase");
            setSecondary(phase);
            texts->addWidget(phase);
            auto* bar = new QProgressBar(row);
            bar->setObjectName("downloadProgress");
            bar->setTextVisible(false);
            bar->setMaximumHeight(8);
            bar->setAccessibleName(
                app_.text({"Downloading", "正在下载", "ダウンロード中", "正在下載"}));
            texts->addWidget(bar);
            line->addLayout(texts, 1);
            auto* cancel = new QPushButton(
                app_.text({"Cancel download", "取消下载", "ダウンロードをキャンセル", "取消下載"}),
                row);
            cancel->setObjectName("cancelDownloadButton");
            cancel->setAutoDefault(false);
            const std::string id = download.id;
            connect(cancel, &QPushButton::clicked, this, [this, id] { app_.cancelDownload(id); });
            line->addWidget(cancel);
        }
        // Removing and adding again moves the row to the end, so after the loop the rows follow
        // the model's order.
        rows_->removeWidget(row);
        rows_->addWidget(row);
        kept[download.id] = row;

        // The children are found by the object names given when the row was built, so those names
        // and these lookups must match.
        row->findChild<QLabel*>("downloadName")->setText(QString::fromStdString(download.name));
        auto* phase = row->findChild<QLabel*>("downloadPhase");
        auto* bar = row->findChild<QProgressBar*>("downloadProgress");
        auto* cancel = row->findChild<QPushButton*>("cancelDownloadButton");
        // Cancelling takes precedence over installing when both are set.
        if (download.cancelling)
            phase->setText(app_.text({"Cancelling…", "正在取消…", "キャンセル中…", "正在取消…"}));
        else if (download.installing)
            phase->setText(app_.text({"Installing…", "正在安装…", "インストール中…", "正在安裝…"}));
        // A download counts as downloading only when it is neither cancelling nor installing; then
        // the bar and Cancel show, and otherwise only the phase text.
        const bool downloading = !download.cancelling && !download.installing;
        phase->setVisible(!downloading);
        bar->setVisible(downloading);
        cancel->setVisible(downloading);
        if (download.fraction) {
            bar->setRange(0, 1000);
            // The fraction is clamped to 0–1 and scaled to 1000 steps: 0.4567 gives 456, since the
            // int cast truncates.
            bar->setValue(int(std::clamp(*download.fraction, 0.0, 1.0) * 1000));
        } else {
            bar->setRange(0, 0); // indeterminate until the first report
        }
    }
    // Rows whose id is no longer listed are deleted later, because the Cancel click in such a row
    // may be what removed it.
    for (auto& [id, row] : rowByID_)
        if (!kept.count(id))
            row->deleteLater();
    rowByID_ = std::move(kept);
}

} // namespace morvex
