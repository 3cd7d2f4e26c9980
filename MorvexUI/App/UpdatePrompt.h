#pragma once

#include "MorvexCore/Update/UpdateFeed.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QWidget;

namespace morvex {

class AppModel;

// The sheet that offers a newer release of the launcher: its version against
// the running one, its notes in the interface language, why installing may
// wait (a card being written, open games), and "Later" or "Install and
// Relaunch". The window shows it while the update model's prompt is set.
class UpdatePrompt : public QDialog {
    Q_OBJECT
public:
    UpdatePrompt(AppModel& app, LauncherRelease release, QWidget* parent = nullptr);

    // Shows the prompt over the window whenever the update model offers a
    // release, and closes it when the offer is withdrawn.
    static void follow(QWidget& window, AppModel& app);

    const LauncherRelease& release() const { return release_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* notesLabel() const { return notes_; }
    QWidget* cardNote() const { return cardNote_; }
    QWidget* gamesNote() const { return gamesNote_; }
    QPushButton* laterButton() const { return later_; }
    QPushButton* installButton() const { return install_; }

    // Escape and "Later" decline the release.
    void reject() override;

protected:
    // Closed otherwise (by the window manager): no answer, nothing declined.
    void closeEvent(QCloseEvent* event) override;

private:
    void retranslate();
    void refreshNotes();
    void answered();

    AppModel& app_;
    LauncherRelease release_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* notes_;
    QWidget* cardNote_;
    QLabel* cardText_;
    QWidget* gamesNote_;
    QLabel* gamesText_;
    QPushButton* later_;
    QPushButton* install_;
    bool answered_ = false;
};

} // namespace morvex
