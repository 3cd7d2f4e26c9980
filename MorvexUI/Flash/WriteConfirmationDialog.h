#pragma once

#include "MorvexCore/Flash/DiskInfo.h"
#include "MorvexUI/Base/Localizer.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace morvex {

class AppModel;
class FlashModel;

// Asks the user to confirm the exact card before anything is written. Shown
// while the flash model has a card under confirmation; a card over 256 GB
// must have its kernel name typed first.
class WriteConfirmationDialog : public QDialog {
    Q_OBJECT

public:
    WriteConfirmationDialog(AppModel& app, FlashModel& model, QWidget* parent = nullptr);

    static QString title(const DiskInfo& disk, bool keepingData, const Localizer& l);
    static QString message(const DiskInfo& disk, bool keepingData, const Localizer& l);

    QLineEdit* nameField() const { return name_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    QString messageText() const;
    QLabel* heading() const { return heading_; }

private:
    void refresh();
    void confirm();

    AppModel& app_;
    FlashModel& model_;
    QLabel* heading_;
    QLabel* message_;
    QLineEdit* name_;
    QPushButton* confirm_;
    QPushButton* cancel_;
};

} // namespace morvex
