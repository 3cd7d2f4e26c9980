#pragma once

#include "MorvexUI/Model/Page.h"

#include <QListWidget>
#include <QWidget>
#include <optional>

namespace morvex {

class AppModel;
class ProfileButton;

// The left column of the main window: the pages in two groups (the Store's,
// then those about this computer under a heading), with a count beside
// Updates, and the profile button at the foot.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(AppModel& app, QWidget* parent = nullptr);

    // The count beside a page's row: for Updates, the apps with a Store update
    // (and the launcher's own update once offered); 0 shows no count.
    int badgeCount(Page page) const;
    // The highlighted row: none while search results show or for Settings.
    std::optional<Page> selection() const;

    QListWidget* list() const { return list_; }
    ProfileButton* profileButton() const { return profileButton_; }

    void retranslate();
    void refresh();

private:
    // Shows the page of the row the user picked.
    void pick(QListWidgetItem* row);
    QListWidgetItem* rowFor(Page page) const;

    AppModel& app_;
    QListWidget* list_;
    ProfileButton* profileButton_;
    bool syncing_ = false;
};

} // namespace morvex
