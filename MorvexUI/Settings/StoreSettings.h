#pragma once

#include <QWidget>
#include <map>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace morvex {

class AppModel;

// The Store section of the Settings page: the mirror domain the Store is
// loaded from (or the official one again), and the Download Center listing
// the running Store downloads and installs, each with its progress and a
// way to cancel it.
class StoreSettings : public QWidget {
    Q_OBJECT
public:
    // The mirror named in the message about a domain that is not one.
    static constexpr const char* exampleDomain = "mirror.example.org";

    explicit StoreSettings(AppModel& app, QWidget* parent = nullptr);

    QLineEdit* domainField() const { return field_; }
    QLabel* errorLabel() const { return error_; }
    std::optional<QString> error() const { return errorText_; }

    // Checks and switches to the domain; an empty text is the official one.
    void apply(const QString& text);

    // The row widget of a download, or nullptr.
    QWidget* downloadRow(const std::string& appID) const;

private:
    void setError(std::optional<QString> text);
    void syncDownloads();

    AppModel& app_;
    QLineEdit* field_;
    QPushButton* save_;
    QPushButton* restore_;
    QLabel* error_;
    QLabel* center_;
    QLabel* none_;
    QVBoxLayout* rows_;
    std::map<std::string, QWidget*> rowByID_;
    std::optional<QString> errorText_;
};

} // namespace morvex
