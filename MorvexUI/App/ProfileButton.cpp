/*
 * Draws the current profile's avatar, name and caption on a flat button, with a popup menu that
 * lists the profiles and offers Settings. refresh redraws the face from the model whenever the
 * profile, the profile list, the settings or the palette change, and it rebuilds the menu as well.
 * The menu is rebuilt again just before it opens. Picking a profile calls switchProfile, and
 * Settings goes through goToPage.
 */
#include "MorvexUI/App/ProfileButton.h"

#include "MorvexUI/App/Navigation.h"
#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/Avatar.h"
#include "MorvexUI/Common/ElidedLabel.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Model/AppModel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace morvex {

ProfileButton::ProfileButton(AppModel& app, QWidget* parent) : QPushButton(parent), app_(app) {
    setObjectName("profileButton");
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // Expands across the width of the sidebar at a fixed height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The face: avatar, name over a caption, then a chevron at the trailing
    // edge. Its parts let clicks through, so the whole row opens the menu.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(10);
    const Profile& profile = app.profile();
    // The avatar is 34 pixels; its display name is filled in later by refresh.
    avatar_ = new Avatar(QString::fromStdString(profile.id), QString(), 34);
    row->addWidget(avatar_);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    name_ = new ElidedLabel;
    name_->setObjectName("profileName");
    name_->setFont(headlineFont());
    caption_ = new PlainLabel;
    caption_->setFont(captionFont());
    lines->addWidget(name_);
    lines->addWidget(caption_);
    // A stretch of 1 gives the text column the spare width and keeps the chevron at the trailing
    // edge.
    row->addLayout(lines, 1);
    chevron_ = new PlainLabel;
    row->addWidget(chevron_);
    // The casts give the initializer list a single element type.
    for (QWidget* part : {static_cast<QWidget*>(avatar_), static_cast<QWidget*>(name_),
                          static_cast<QWidget*>(caption_), static_cast<QWidget*>(chevron_)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The 34-pixel avatar plus the 6-pixel top and bottom margins gives 46.
    setMinimumHeight(34 + 12);

    // The menu opens above the button, as it stands at the foot of the window.
    menu_ = new QMenu(this);
    menu_->setObjectName("profileMenu");
    connect(menu_, &QMenu::aboutToShow, this, &ProfileButton::rebuildMenu);
    connect(this, &QPushButton::clicked, this, [this] {
        // The menu is rebuilt before its size is taken, so the height matches the current number
        // of profiles.
        rebuildMenu();
        const QSize size = menu_->sizeHint();
        // For example, a menu 120 pixels tall pops up 120 pixels above the button's top-left
        // corner, so its bottom edge meets the button's top.
        menu_->popup(mapToGlobal(QPoint(0, -size.height())));
    });

    connect(&app, &AppModel::profileChanged, this, &ProfileButton::refresh);
    connect(&app, &AppModel::profileListChanged, this, &ProfileButton::refresh);
    connect(&app, &AppModel::settingsChanged, this, &ProfileButton::refresh);
    refresh();
}

void ProfileButton::refresh() {
    const Localizer l = app_.localizer();
    const Profile& profile = app_.profile();
    const QString shown = l.profileName(profile);
    // The avatar gets both the id and the shown name.
    avatar_->setProfile(QString::fromStdString(profile.id), shown);
    // One line: a long name is cut with an ellipsis; the chevron stays put.
    name_->setText(shown);
    // The tooltip carries the full name, since the label may elide it.
    setPlainToolTip(name_, shown);
    caption_->setText(l.text("Profile", "Profile", "プロフィール", "Profile"));
    setToolTip(l.text("Switch profile or open Settings", "切换 Profile 或打开设置",
                      "プロフィールの切り替えまたは設定を開く", "切換 Profile 或開啟設定"));
    setAccessibleName(l.text("Profile: ", "Profile：", "プロフィール：", "Profile：") + shown);
    // The caption and the chevron use the secondary text colour of the button's palette;
    // changeEvent reapplies it when the palette changes.
    QPalette secondary = caption_->palette();
    secondary.setColor(QPalette::WindowText, secondaryTextColor(palette()));
    caption_->setPalette(secondary);
    // Drawn at the device pixel ratio, so it stays sharp on high-density screens.
    chevron_->setPixmap(symbolPixmap("chevron.up.chevron.down", 12, secondaryTextColor(palette()),
                                     devicePixelRatioF()));
    // The menu is rebuilt too, so its titles follow a change of language.
    rebuildMenu();
}

void ProfileButton::changeEvent(QEvent* event) {
    // The base handler runs first; a palette change, such as a light or dark switch, then redraws
    // the colours.
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void ProfileButton::rebuildMenu() {
    const Localizer l = app_.localizer();
    // The previous entries are removed, so profiles are never listed twice.
    menu_->clear();
    menu_->addSection(
        l.text("Switch Profile", "切换 Profile", "プロフィールを切り替える", "切換 Profile"));
    const std::string current = app_.profile().id;
    for (const Profile& profile : app_.profileList()) {
        QAction* action = menu_->addAction(plainActionText(l.profileName(profile)));
        // Each entry is named "profile-" followed by the profile id.
        action->setObjectName("profile-" + QString::fromStdString(profile.id));
        // The current profile is a checked item, so screen readers say so too.
        action->setCheckable(true);
        if (profile.id == current) {
            action->setChecked(true);
            action->setIcon(symbolIcon("checkmark"));
        }
        connect(action, &QAction::triggered, this,
                [this, id = profile.id] { app_.switchProfile(id); });
    }
    menu_->addSeparator();
    QAction* settings = menu_->addAction(l.text("Settings…", "设置…", "設定…", "設定…"));
    settings->setObjectName("openSettings");
    // Goes through goToPage, like the sidebar, so the Store search and detail pages are cleared
    // first.
    connect(settings, &QAction::triggered, this, [this] { goToPage(app_, Page::settings); });
}

} // namespace morvex
