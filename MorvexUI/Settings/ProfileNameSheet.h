#pragma once

#include "MorvexCore/Library/Profiles.h"

#include <QDialog>
#include <QUuid>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace morvex {

class AppModel;

// What the Settings page asks the name sheet for: a new profile (no
// profile) or a new name for one. Every request has an id of its own.
struct NamingRequest {
    QUuid id = QUuid::createUuid();
    std::optional<Profile> profile;
    QString name;
};

// The small sheet in which the user names a new profile or renames one. The
// name is checked against the profile name rules while typing; confirming
// asks the model to create or rename, and the sheet closes only on success.
class ProfileNameSheet : public QDialog {
    Q_OBJECT
public:
    ProfileNameSheet(AppModel& app, NamingRequest request, QWidget* parent = nullptr);

    const NamingRequest& request() const { return request_; }
    QLineEdit* nameField() const { return field_; }
    QLabel* problemLabel() const { return problem_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Creates or renames when the name breaks no rule; closes on success.
    void submit();

private:
    // The first rule the typed name breaks.
    std::optional<std::string> problem() const;
    void check();

    AppModel& app_;
    NamingRequest request_;
    QLineEdit* field_;
    QLabel* problem_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

} // namespace morvex
