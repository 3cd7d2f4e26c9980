/*
 * Builds the Settings page as one scrolled column of sections and keeps it in step with AppModel.
 * build makes every widget in the current language. A change of language queues a full rebuild,
 * and any other settings change only shows the stored values again through showSettings.
 * rebuildProfiles tears down and remakes the profile rows whenever the list or the profile in use
 * changes. The update section is a separate widget that survives rebuilds by being reparented
 * before the old scroll area goes. The login switch is read back through a worker each time the
 * page is shown and after each change.
 */
#include "MorvexUI/Settings/SettingsView.h"

#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/Desktop.h"
#include "MorvexUI/Common/Dialogs.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PageScroll.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Common/SegmentedControl.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Settings/ProfileNameSheet.h"
#include "MorvexUI/Settings/StoreSettings.h"
#include "MorvexUI/Update/UpdateModel.h"
#include "MorvexUI/Update/UpdateSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace morvex {

QString homeAbbreviatedPath(const QString& path, const QString& home) {
    QString base = home;
    // Trailing slashes are dropped from home but a lone "/" is kept, so a home of /home/u/ matches
    // like /home/u.
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    // The root folder as home would shorten every path; such a home is not abbreviated.
    if (base.isEmpty() || base == "/")
        return path;
    if (path == base)
        return QStringLiteral("~");
    // The home must be followed by a separator. With home /home/u, /home/u/Data becomes ~/Data,
    // because mid keeps the slash that follows the home.
    if (path.startsWith(base + '/'))
        return '~' + path.mid(base.size());
    return path;
}

namespace {

const LocalizedText settingsTitle{"Settings", "设置", "設定", "設定"};

// Changes only the text role, taking the secondary shade from the label's current palette.
void setSecondary(QLabel* label) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, secondaryTextColor(label->palette()));
    label->setPalette(colours);
}

// One group of the form: a header over a framed box of rows.
QVBoxLayout* addSection(QVBoxLayout* page, const QString& header, const QString& name,
                        QWidget** sectionOut = nullptr) {
    auto* section = new QWidget;
    section->setObjectName(name);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = new PlainLabel(header);
    title->setFont(headlineFont());
    column->addWidget(title);
    auto* box = new QFrame;
    box->setFrameShape(QFrame::StyledPanel);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(14, 12, 14, 12);
    rows->setSpacing(10);
    column->addWidget(box);
    page->addWidget(section);
    // The caller fills the returned inner layout of the framed box; sectionOut also hands back the
    // outer widget, so a whole section can be shown or hidden.
    if (sectionOut != nullptr)
        *sectionOut = section;
    return rows;
}

// The label sits at the left and the value at the right edge, with a stretch between them. The
// buddy link lets the label's mnemonic move focus to the value.
QHBoxLayout* addLabelledRow(QVBoxLayout* rows, const QString& label, QWidget* value) {
    auto* row = new QHBoxLayout;
    auto* text = new PlainLabel(label);
    text->setBuddy(value);
    row->addWidget(text);
    row->addStretch(1);
    row->addWidget(value);
    rows->addLayout(row);
    return row;
}

} // namespace

SettingsView::SettingsView(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName("settingsPage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // build must come first: setUpdateSettings adds to updatesBody_ and toggles updates_, and
    // build is what creates both.
    build();
    setUpdateSettings(new UpdateSettings(app_));

    connect(&app_, &AppModel::settingsChanged, this, [this] {
        // The same language only needs the pickers to show the stored values; no widget text
        // changes.
        if (app_.effectiveLanguage() == builtLanguage_) {
            showSettings();
            return;
        }
        // A new language redraws every text; built again once the change is
        // over, as the picker that made it may still be in its signal.
        if (rebuildQueued_)
            return;
        rebuildQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                rebuildQueued_ = false;
                build();
            },
            Qt::QueuedConnection);
    });
    // Any change to the list or to the profile in use redraws every row, because the In use tag
    // and the Switch button depend on which profile is current.
    connect(&app_, &AppModel::profileListChanged, this, &SettingsView::rebuildProfiles);
    connect(&app_, &AppModel::profileChanged, this, &SettingsView::rebuildProfiles);
}

void SettingsView::build() {
    // Keep the update section across a rebuild.
    if (updateSettings_ != nullptr)
        updateSettings_->setParent(this);
    // The old scroll area is taken out of the layout and hidden at once, but deleted only once
    // control returns to the event loop.
    if (scroll_ != nullptr) {
        layout()->removeWidget(scroll_);
        scroll_->hide();
        scroll_->deleteLater();
    }
    // Recorded so the settingsChanged handler can tell a change of language from any other change.
    builtLanguage_ = app_.effectiveLanguage();
    scroll_ = new PageScroll(app_.text(settingsTitle));
    scroll_->setObjectName("settingsScroll");
    layout()->addWidget(scroll_);

    auto* content = new QWidget;
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(22);

    // General
    auto* general =
        addSection(page, app_.text({"General", "通用", "一般", "通用"}), "generalSection");
    language_ = new QComboBox;
    language_->setObjectName("languagePicker");
    // Each item carries the int value of its Localizer::Language, and findData uses that value to
    // pick the row of the stored setting.
    language_->addItem(app_.text({"System", "跟随系统", "システムに従う", "跟隨系統"}), 0);
    language_->addItem("English", 1);
    language_->addItem(QString::fromUtf8("日本語"), 2);
    language_->addItem(QString::fromUtf8("简体中文"), 3);
    language_->addItem(QString::fromUtf8("繁體中文"), 4);
    language_->setCurrentIndex(language_->findData(int(app_.settings().language)));
    const QString languageTitle = app_.text({"Language", "语言", "言語", "語言"});
    language_->setAccessibleName(languageTitle);
    // activated fires only on a user's choice and not on setCurrentIndex, so showSettings setting
    // the index never saves anything.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        app_.setLanguage(Localizer::Language(language_->itemData(index).toInt()));
        // A choice that could not be saved is not in force: show the one that is.
        showSettings();
    });
    addLabelledRow(general, languageTitle, language_);

    auto* segments = new SegmentedControl;
    segments->setObjectName("appearancePicker");
    appearance_ = segments->group();
    const LocalizedText appearanceNames[] = {{"System", "跟随系统", "システムに従う", "跟隨系統"},
                                             {"Light", "浅色", "ライト", "淺色"},
                                             {"Dark", "深色", "ダーク", "深色"}};
    const char* appearanceObjects[] = {"appearanceSystem", "appearanceLight", "appearanceDark"};
    // Segment ids are used directly as AppModel::Appearance values, here and in the handler below,
    // so this order must match that enumeration.
    for (int value = 0; value < 3; ++value)
        segments->addSegment(appearanceObjects[value], value)
            ->setText(app_.text(appearanceNames[value]));
    // This first check happens before the toggle handler is connected, so it reaches no handler.
    appearance_->button(int(app_.settings().appearance))->setChecked(true);
    // On toggled, not clicked: a screen reader's toggle action changes the
    // check state without a click. Showing the stored value checks a segment
    // too, and that is no change to save.
    connect(appearance_, &QButtonGroup::idToggled, this, [this](int value, bool checked) {
        const auto appearance = AppModel::Appearance(value);
        if (checked && appearance != app_.settings().appearance) {
            app_.setAppearance(appearance);
            showSettings();
        }
    });
    addLabelledRow(general, app_.text({"Appearance", "外观", "外観", "外觀"}), segments);

    login_ = new QCheckBox(app_.text({"Open Morvex at login", "登录时打开 Morvex",
                                      "ログイン時にMorvexを開く", "登入時開啟 Morvex"}));
    login_->setObjectName("openAtLoginSwitch");
    // Every toggle writes the login entry. readOpenAtLogin blocks signals while setting the box,
    // so reading the entry never writes it back.
    connect(login_, &QCheckBox::toggled, this, &SettingsView::setOpenAtLogin);
    general->addWidget(login_);

    // Profiles
    auto* profiles = addSection(
        page, app_.text({"Profiles", "Profiles", "プロフィール", "Profiles"}), "profilesSection");
    // The rows get a layout of their own, so rebuildProfiles can empty and refill it without
    // touching the New Profile button or the footer.
    profileRows_ = new QVBoxLayout;
    profileRows_->setSpacing(8);
    profiles->addLayout(profileRows_);
    auto* create = new QPushButton(
        app_.text({"New Profile…", "新建 Profile…", "新規プロフィール…", "新建 Profile…"}));
    create->setObjectName("newProfileButton");
    create->setAutoDefault(false);
    connect(create, &QPushButton::clicked, this, [this] { askName(std::nullopt); });
    auto* createRow = new QHBoxLayout;
    createRow->addWidget(create);
    createRow->addStretch(1);
    profiles->addLayout(createRow);
    auto* footer = new PlainLabel(app_.text(
        {"Installed apps are shared. Each profile keeps its own saves, favorites, language and "
         "appearance; switching takes effect at once.",
         "已安装的应用由所有 Profile 共享，每个 Profile "
         "有自己的存档、收藏、语言和外观，切换后立即生效。",
         "インストール済みのアプリは共有されます。セーブデータ、お気に入り、言語、外観はプロフィー"
         "ルごとに"
         "保存され、切り替えはすぐに反映されます。",
         "已安裝的應用由所有 Profile 共享，每個 Profile "
         "有自己的存檔、收藏、語言和外觀，切換後立即生效。"}));
    footer->setObjectName("profilesFooter");
    footer->setWordWrap(true);
    setSecondary(footer);
    // The page's last item is the Profiles section that addSection just added. The footer goes
    // into that section's outer column, below the framed box rather than inside it.
    page->itemAt(page->count() - 1)->widget()->layout()->addWidget(footer);

    // Updates: the launcher-update section plugs in here (setUpdateSettings).
    updatesBody_ = addSection(page, app_.text({"Updates", "更新", "更新", "更新"}),
                              "updatesSection", &updates_);
    // After a rebuild the section shows only if an update section was given earlier; the same
    // widget is then put into the new box.
    updates_->setVisible(updateSettings_ != nullptr);
    if (updateSettings_ != nullptr)
        updatesBody_->addWidget(updateSettings_);

    // Store
    auto* store = addSection(page, app_.text({"Store", "商店", "ストア", "商店"}), "storeSection");
    store_ = new StoreSettings(app_);
    store->addWidget(store_);

    // About
    auto* about = addSection(page, app_.text({"About", "关于", "情報", "關於"}), "aboutSection");
    auto* versionLabel = new PlainLabel(app_.updateModel()->currentVersion());
    versionLabel->setObjectName("versionLabel");
    versionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addLabelledRow(about, app_.text({"Version", "版本", "バージョン", "版本"}), versionLabel);
    QStringList targets;
    // Targets are joined with commas, in the order the platform lists them.
    for (const std::string& target : app_.platform().targets)
        targets << QString::fromStdString(target);
    auto* targetsLabel = new PlainLabel(targets.join(", "));
    targetsLabel->setObjectName("targetsLabel");
    targetsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addLabelledRow(about,
                   app_.text({"This computer runs", "这台电脑支持", "このコンピュータの対応環境",
                              "這台電腦支持"}),
                   targetsLabel);
    // A HOME value in the app's environment, when present, takes the place of Qt's home path for
    // the abbreviation.
    QString home = QDir::homePath();
    if (auto found = app_.environment().find("HOME"); found != app_.environment().end())
        home = QString::fromStdString(found->second);
    // A folder name may hold "&", which a button would take for a shortcut mark.
    dataFolder_ = new QPushButton(plainActionText(
        homeAbbreviatedPath(QString::fromStdString(app_.root().url().string()), home)));
    dataFolder_->setObjectName("dataFolderButton");
    dataFolder_->setFlat(true);
    dataFolder_->setCursor(Qt::PointingHandCursor);
    QPalette link = dataFolder_->palette();
    // The text takes the palette's link colour, so the flat button reads as a link to the folder
    // it reveals.
    link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
    dataFolder_->setPalette(link);
    connect(dataFolder_, &QPushButton::clicked, this,
            [this] { Desktop::reveal(app_.root().url()); });
    addLabelledRow(about, app_.text({"Data folder", "数据文件夹", "データフォルダー", "資料夾"}),
                   dataFolder_);

    // The trailing stretch keeps the sections at the top when the viewport is taller than the
    // content.
    page->addStretch(1);
    scroll_->setContent(content);
    // These are filled last, once profileRows_ and login_ of this build exist; a rebuild needs
    // both to refer to the new widgets.
    rebuildProfiles();
    readOpenAtLogin();
}

void SettingsView::showSettings() {
    // Neither picker saves what it is only shown: the language acts on a
    // choice from its list, the appearance on a segment other than the one
    // in force.
    language_->setCurrentIndex(language_->findData(int(app_.settings().language)));
    // Checking the segment already checked emits nothing. Checking another one emits toggled, but
    // its value then equals the stored appearance, so the handler saves nothing.
    appearance_->button(int(app_.settings().appearance))->setChecked(true);
}

void SettingsView::setUpdateSettings(QWidget* section) {
    // Adding the section to updatesBody_ reparents it into the current Updates box; each later
    // build adds the same widget again.
    updateSettings_ = section;
    if (section != nullptr)
        updatesBody_->addWidget(section);
    updates_->setVisible(section != nullptr);
}

void SettingsView::rebuildProfiles() {
    if (profileRows_ == nullptr)
        return;
    // takeAt(0) until it returns null removes every item. Widgets are hidden now and deleted later
    // because the click that led here, such as Switch, may come from a button in one of these
    // rows.
    while (QLayoutItem* item = profileRows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const Localizer l = app_.localizer();
    for (const Profile& profile : app_.profileList()) {
        // The profile in use, matched by id, gets the filled symbol, an In use tag, no Switch
        // button and a disabled Delete.
        const bool current = profile.id == app_.profile().id;
        const QString name = l.profileName(profile);
        auto* row = new QWidget;
        // The name carries the id, for example profile:abc for the id abc, so each row can be
        // found by its profile.
        row->setObjectName(QString::fromStdString("profile:" + profile.id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* symbol = new PlainLabel;
        symbol->setPixmap(symbolPixmap(current ? "person.crop.circle.fill" : "person.crop.circle",
                                       20, palette().color(QPalette::Highlight),
                                       devicePixelRatioF()));
        line->addWidget(symbol);
        auto* nameLabel = new PlainLabel(name);
        nameLabel->setObjectName("profileName");
        line->addWidget(nameLabel);
        if (current) {
            auto* inUse = new PlainLabel(app_.text({"In use", "使用中", "使用中", "使用中"}));
            inUse->setObjectName("profileInUse");
            inUse->setFont(captionFont());
            setSecondary(inUse);
            line->addWidget(inUse);
        }
        line->addStretch(1);
        // The id is copied for the lambda because the loop's reference into the profile list does
        // not outlive this pass.
        const std::string id = profile.id;
        if (!current) {
            auto* switchButton =
                new QPushButton(app_.text({"Switch", "切换", "切り替える", "切換"}));
            switchButton->setObjectName("switchProfileButton");
            switchButton->setAutoDefault(false);
            connect(switchButton, &QPushButton::clicked, this,
                    [this, id] { app_.switchProfile(id); });
            line->addWidget(switchButton);
        }
        auto* more = new QToolButton;
        more->setObjectName("profileMoreButton");
        more->setIcon(symbolIcon("ellipsis.circle"));
        more->setAutoRaise(true);
        more->setPopupMode(QToolButton::InstantPopup);
        // Hides the drop-down arrow, so only the ellipsis icon shows.
        more->setStyleSheet("QToolButton::menu-indicator { image: none; }");
        more->setAccessibleName(app_.text({"More for " + name, name + " 的更多操作",
                                           name + "のその他の操作", name + " 的更多操作"}));
        setPlainToolTip(more, more->accessibleName());
        auto* menu = new QMenu(more);
        // A copy of the whole profile is captured, so the menu acts on the profile as it was when
        // the row was built.
        menu->addAction(app_.text({"Rename…", "重命名…", "名前を変更…", "重新命名…"}), this,
                        [this, profile] { askName(profile); })
            ->setObjectName("renameProfileAction");
        QAction* remove = menu->addAction(app_.text({"Delete…", "删除…", "削除…", "刪除…"}), this,
                                          [this, profile] { askDelete(profile); });
        remove->setObjectName("deleteProfileAction");
        remove->setEnabled(!current);
        more->setMenu(menu);
        line->addWidget(more);
        profileRows_->addWidget(row);
    }
}

void SettingsView::askName(std::optional<Profile> profile) {
    NamingRequest request;
    request.profile = profile;
    // A rename starts from the stored name, not the localized display name that the row shows.
    request.name = profile ? QString::fromStdString(profile->name) : QString();
    // Only one sheet is kept: an earlier one is scheduled for deletion before the new one is made.
    if (sheet_ != nullptr)
        sheet_->deleteLater();
    sheet_ = new ProfileNameSheet(app_, std::move(request), this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    // sheet_ is cleared only if it still points at the destroyed sheet, so the late destruction of
    // a replaced sheet cannot clear its successor.
    connect(sheet_, &QObject::destroyed, this, [this, sheet = sheet_] {
        if (sheet_ == sheet)
            sheet_ = nullptr;
    });
    sheet_->setWindowModality(Qt::WindowModal);
    // open shows the sheet and returns at once; the sheet itself calls the model, and it deletes
    // itself on close through WA_DeleteOnClose.
    sheet_->open();
}

void SettingsView::askDelete(const Profile& profile) {
    const QString name = app_.localizer().profileName(profile);
    const std::string id = profile.id;
    // The QPointer lets the answer callback see whether the view was deleted while the question
    // was open; only the id is carried into it.
    QPointer<SettingsView> self(this);
    Dialogs::ask(
        this,
        app_.text({"Delete " + name + "?", "删除" + name + "？", name + "を削除しますか？",
                   "刪除" + name + "？"}),
        app_.text(
            {"Its saves, favorites and settings are deleted. Installed apps stay.",
             "它的存档、收藏和设置都会被删除，已安装的应用会保留。",
             "セーブデータ、お気に入り、設定が削除されます。インストール済みのアプリは残ります。",
             "它的存檔、收藏和設定都會被刪除，已安裝的應用會保留。"}),
        {{app_.text({"Delete Profile", "删除 Profile", "プロフィールを削除", "刪除 Profile"}),
          QMessageBox::DestructiveRole},
         {app_.text({"Cancel", "取消", "キャンセル", "取消"}), QMessageBox::RejectRole}},
        [self, id](int button) {
            if (self && button == 0)
                self->app_.deleteProfile(id);
        });
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Read on every show, so the switch shows the entry's state each time the page appears.
    readOpenAtLogin();
}

void SettingsView::readOpenAtLogin() {
    // The login item is copied into the work function, which calls enabled(). The result is
    // applied only while the checkbox still exists and the read succeeded; a rebuild replaces
    // login_, and a failed read leaves the box as it was.
    LoginItem item = app_.updateModel()->loginItem();
    QPointer<QCheckBox> box(login_);
    Worker::run(
        this, [item](std::stop_token) { return item.enabled(); },
        [box](Outcome<bool> outcome) {
            if (box && outcome.ok()) {
                // Showing the entry's state is not a request to change it.
                const QSignalBlocker quiet(box);
                box->setChecked(outcome.value());
            }
        });
}

void SettingsView::setOpenAtLogin(bool on) {
    QPointer<SettingsView> self(this);
    // The switch is not trusted to show `on`; the callback reads the entry again, and self guards
    // against the view being gone by then.
    app_.updateModel()->setOpenAtLogin(on, [self] {
        // The switch shows what the file now says, also after a failure.
        if (self)
            self->readOpenAtLogin();
    });
}

} // namespace morvex
