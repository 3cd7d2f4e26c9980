#pragma once

#include "MorvexCore/Library/ProfileSettings.h"
#include "MorvexCore/Library/Profiles.h"

#include <QString>
#include <QWidget>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace morvex {

class AppModel;
class PageScroll;
class ProfileNameSheet;
class StoreSettings;

// The path as the data-folder button shows it: a leading home folder becomes
// "~", and only where the home folder ends at a path separator (a home of
// /home/ann leaves /home/anna alone).
QString homeAbbreviatedPath(const QString& path, const QString& home);

// The Settings page: General (language, appearance, opening at login),
// Profiles (switch, rename, delete, new), Updates, Store and About.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(AppModel& app, QWidget* parent = nullptr);

    // The launcher-update section; it is shown from the moment one is given.
    void setUpdateSettings(QWidget* section);
    QWidget* updateSection() const { return updates_; }

    StoreSettings* storeSettings() const { return store_; }
    QComboBox* languagePicker() const { return language_; }
    QButtonGroup* appearancePicker() const { return appearance_; }
    QCheckBox* openAtLoginSwitch() const { return login_; }
    QPushButton* dataFolderButton() const { return dataFolder_; }
    ProfileNameSheet* nameSheet() const { return sheet_; }
    PageScroll* scroll() const { return scroll_; }

    // What the profile rows and menus do.
    void askName(std::optional<Profile> profile);
    void askDelete(const Profile& profile);
    // Reads the login entry again and shows its state.
    void readOpenAtLogin();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void rebuildProfiles();
    // Shows the language and appearance in force.
    void showSettings();
    void setOpenAtLogin(bool on);

    AppModel& app_;
    PageScroll* scroll_ = nullptr;
    QComboBox* language_ = nullptr;
    QButtonGroup* appearance_ = nullptr;
    QCheckBox* login_ = nullptr;
    QVBoxLayout* profileRows_ = nullptr;
    QWidget* updates_ = nullptr;
    QVBoxLayout* updatesBody_ = nullptr;
    StoreSettings* store_ = nullptr;
    QPushButton* dataFolder_ = nullptr;
    ProfileNameSheet* sheet_ = nullptr;
    QWidget* updateSettings_ = nullptr;
    bool rebuildQueued_ = false;
    ProfileSettings::Language builtLanguage_ = ProfileSettings::Language::english;
};

} // namespace morvex
