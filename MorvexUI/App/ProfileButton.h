#pragma once

#include <QPushButton>

class QLabel;
class QMenu;

namespace morvex {

class AppModel;
class Avatar;
class ElidedLabel;

// The current profile at the foot of the sidebar: its avatar and name, and
// a menu to switch profiles or open Settings.
class ProfileButton : public QPushButton {
    Q_OBJECT
public:
    explicit ProfileButton(AppModel& app, QWidget* parent = nullptr);

    QMenu* profileMenu() const { return menu_; }
    ElidedLabel* nameLabel() const { return name_; }

    // Rebuilds the face and the menu from the model.
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuildMenu();

    AppModel& app_;
    Avatar* avatar_;
    ElidedLabel* name_;
    QLabel* caption_;
    QLabel* chevron_;
    QMenu* menu_;
};

} // namespace morvex
