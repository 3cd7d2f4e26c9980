/*
 * Builds the card-write confirmation dialog from the flash model's card under confirmation. The
 * static title and message fill localized patterns with the card's display name, kernel name,
 * formatted size and volume list. The constructor connects the name field and three model signals
 * so that refresh runs again whenever the typed name, the card or the keep-data choice changes.
 * refresh recomputes every text, the name field's visibility and whether confirm can be pressed.
 * confirm passes the card's identity and keep flag to the model and accepts, while any rejection
 * clears the model's confirming card.
 */
#include "MorvexUI/Flash/WriteConfirmationDialog.h"

#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvex {

namespace {

using Language = ProfileSettings::Language;

const QColor red(0xD7, 0x3A, 0x31);

// %B and %N both take b, %S takes s and %V takes v; a % before any other character, or at the very
// end, is copied as it is. Example: "Erase %N?" with b "disk4" gives "Erase disk4?".
QString fill(QString pattern, const QString& b, const QString& s = {}, const QString& v = {}) {
    // One pass, so that a name holding a placeholder stays as it is.
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            const QChar which = pattern[i + 1];
            if (which == 'B' || which == 'S' || which == 'V' || which == 'N') {
                out += which == 'S' ? s : which == 'V' ? v : b;
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

const LocalizedText updateTitle{"Update %N?", "更新 %N？", "%Nを更新しますか？", "更新 %N？"};
const LocalizedText eraseTitle{"Erase %N?", "清空%N？", "%Nを消去しますか？", "清空%N？"};
const LocalizedText updateButton{"Update", "更新", "更新", "更新"};
const LocalizedText eraseButton{"Erase and Write", "清空并写入", "消去して書き込む", "清空並寫入"};
const LocalizedText cancelButtonText{"Cancel", "取消", "キャンセル", "取消"};
// %V follows %S with no separator because volumeText brings its own leading space or full-width
// bracket, and it is empty when there are no volumes.
const LocalizedText eraseSentence{
    "Everything on %B, %S%V, is erased and cannot be recovered. The system asks for an "
    "administrator password to write it.",
    "%B（%S）%V上的所有数据都会被清除，无法恢复。写入时系统会要求输入管理员密码。",
    "%B（%S）%"
    "Vのデータはすべて消去され、復元できません。書き込み時にシステムが管理者パスワードを求め"
    "ます。",
    "%B（%S）%V上的所有資料都會被清除，無法恢復。寫入時系統會要求輸入管理員密碼。"};
const LocalizedText updateSentence{
    "Update %B, %S%V. Installed Morvexes, profiles, saves, Wi-Fi networks and settings are kept.",
    "更新 %B（%S）%V，保留已安装的 Morvexes、用户资料、存档、Wi-Fi 网络和设置。",
    "%B（%S）%Vを更新します。インストール済みのMorvex、プロフィール、セーブデータ、Wi-"
    "Fiネットワークと"
    "設定を保持します。",
    "更新 %B（%S）%V，保留已安裝的 Morvexes、使用者資料、存檔、Wi-Fi 網路和設定。"};
const LocalizedText typeNameSentence{
    "This disk is over 256 GB, which a TF card rarely is. Type %B to confirm.",
    "这个磁盘超过 256 GB，TF 卡很少这么大。请输入 %B 以确认。",
    "このディスクは256 "
    "GBを超えています。TFカードとしては大きいため、確認のため「%B」と入力してください。",
    "這個磁碟超過 256 GB，TF 卡很少這麼大。請輸入 %B 以確認。"};
const LocalizedText stockCardSentence{
    "This looks like the stock card that came with the console; its games will be lost.",
    "这看起来是主机附带的原厂卡，上面的游戏会全部丢失。",
    "本体に付属していた出荷時のカードと思われます。保存されているゲームは失われます。",
    "這看起來是主機附帶的原廠卡，上面的遊戲會全部丟失。"};

// No names gives an empty string, so %V disappears. Japanese uses full-width brackets with ", ",
// both Chinese languages use full-width brackets with "、", and every other language gets " (…)".
// Example: BOOT and ROMS in English give " (BOOT, ROMS)".
QString volumeText(const std::vector<std::string>& names, Language language) {
    if (names.empty())
        return {};
    QStringList parts;
    for (const std::string& name : names)
        parts.append(QString::fromStdString(name));
    switch (language) {
    case Language::japanese:
        return "（" + parts.join(", ") + "）";
    case Language::chinese:
    case Language::traditionalChinese:
        return "（" + parts.join("、") + "）";
    default:
        return " (" + parts.join(", ") + ")";
    }
}

} // namespace

QString WriteConfirmationDialog::title(const DiskInfo& disk, bool keepingData, const Localizer& l) {
    return fill(l.text(keepingData ? updateTitle : eraseTitle),
                QString::fromStdString(disk.displayName()));
}

QString WriteConfirmationDialog::message(const DiskInfo& disk, bool keepingData,
                                         const Localizer& l) {
    const QString b = QString::fromStdString(disk.bsdName);
    QString text = fill(l.text(keepingData ? updateSentence : eraseSentence), b,
                        l.formatBytes(disk.size), volumeText(disk.volumeNames(), l.language));
    // A large card also gets the line asking for its kernel name, which refresh then checks before
    // enabling confirm.
    if (disk.isLarge())
        text += "\n\n" + fill(l.text(typeNameSentence), b);
    const std::vector<std::string> names = disk.volumeNames();
    // The stock-card warning applies only to an erase, and only when one volume is named exactly
    // "ROMS".
    if (!keepingData && std::find(names.begin(), names.end(), "ROMS") != names.end())
        text += "\n\n" + l.text(stockCardSentence);
    return text;
}

WriteConfirmationDialog::WriteConfirmationDialog(AppModel& app, FlashModel& model, QWidget* parent)
    : QDialog(parent), app_(app), model_(model) {
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    // The question itself, also where no window title is drawn.
    heading_ = new PlainLabel(this);
    heading_->setObjectName("confirmationTitle");
    heading_->setFont(headlineFont());
    heading_->setWordWrap(true);
    message_ = new PlainLabel(this);
    message_->setWordWrap(true);
    message_->setMinimumWidth(420);
    name_ = new QLineEdit(this);
    auto* buttons = new QDialogButtonBox(this);
    // Both buttons start with empty text; refresh sets their localized labels.
    cancel_ = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    confirm_ = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    column->addWidget(heading_);
    column->addWidget(message_);
    column->addWidget(name_);
    column->addWidget(buttons);

    // textEdited, unlike textChanged, is not emitted for the setText in refresh, so the round trip
    // through the model does not loop.
    connect(name_, &QLineEdit::textEdited, &model_, &FlashModel::setTypedName);
    connect(&model_, &FlashModel::typedNameChanged, this, &WriteConfirmationDialog::refresh);
    connect(&model_, &FlashModel::confirmingChanged, this, &WriteConfirmationDialog::refresh);
    connect(&model_, &FlashModel::keepingDataChanged, this, &WriteConfirmationDialog::refresh);
    connect(confirm_, &QPushButton::clicked, this, &WriteConfirmationDialog::confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Every way of rejecting, whether Cancel, Escape or closing the window, clears the card under
    // confirmation.
    connect(this, &QDialog::rejected, &model_, [this] { model_.setConfirming(std::nullopt); });
    refresh();
    // refresh has already hidden or shown the field. isHidden reflects that choice before the
    // dialog is first shown, whereas isVisible would still be false. Focus goes to the name field
    // for a large card, to Update when keeping data, and to Cancel when erasing.
    if (!name_->isHidden())
        name_->setFocus();
    else
        (model_.keepingData() ? confirm_ : cancel_)->setFocus();
}

QString WriteConfirmationDialog::messageText() const {
    return message_->text();
}

void WriteConfirmationDialog::refresh() {
    const std::optional<DiskInfo>& disk = model_.confirming();
    const Localizer l = app_.localizer();
    const bool keeping = model_.keepingData();
    // With no card under confirmation, the title and message are empty.
    setWindowTitle(disk ? title(*disk, keeping, l) : QString());
    heading_->setText(windowTitle());
    message_->setText(disk ? message(*disk, keeping, l) : QString());
    const bool large = disk && disk->isLarge();
    name_->setVisible(large);
    if (disk)
        name_->setPlaceholderText(QString::fromStdString(disk->bsdName));
    // Compared first so that a matching text is not reset, which would move the cursor.
    if (name_->text() != model_.typedName())
        name_->setText(model_.typedName());
    confirm_->setText(l.text(keeping ? updateButton : eraseButton));
    // Red only while it can be pressed; disabled it looks like any disabled button.
    QPalette confirmPalette = palette();
    // When keeping data, the dialog's own palette is used unchanged; only an erase colours the
    // Active and Inactive groups, leaving the Disabled group as it is.
    if (!keeping)
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            confirmPalette.setColor(group, QPalette::ButtonText, red);
    confirm_->setPalette(confirmPalette);
    // Short-circuit: disk is dereferenced only when large is true, which requires a card. The
    // match is exact and case-sensitive, so "disk4" enables confirm and "Disk4" does not.
    confirm_->setEnabled(!large || model_.typedName() == QString::fromStdString(disk->bsdName));
    cancel_->setText(l.text(cancelButtonText));
    // Return alone never erases a card: while erasing, Cancel is the default.
    confirm_->setAutoDefault(keeping);
    confirm_->setDefault(keeping);
    cancel_->setAutoDefault(!keeping);
    cancel_->setDefault(!keeping);
}

void WriteConfirmationDialog::confirm() {
    const std::optional<DiskInfo> disk = model_.confirming();
    // With no card, the dialog stays open and nothing is sent.
    if (!disk)
        return;
    const DiskIdentity identity = disk->identity();
    const bool keeping = model_.keepingData();
    // The model is told before accept(); accept emits accepted, not rejected, so the lambda that
    // clears confirming does not run here.
    model_.writeConfirmed(identity, keeping);
    accept();
}

} // namespace morvex
