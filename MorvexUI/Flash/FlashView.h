/*
 * Declares the Flash page as a PageScroll with three areas: an image-source group with two radio
 * choices, a card list built as DiskRow widgets, and a status box holding a FlashProgress.
 * Accessors expose these inner widgets and the current confirmation dialog.
 */
#pragma once

#include "MorvexCore/Flash/DiskInfo.h"
#include "MorvexUI/Common/PageScroll.h"

#include <QPointer>
#include <vector>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace morvex {

class AppModel;
class DiskRow;
class FlashModel;
class FlashProgress;
class WriteConfirmationDialog;

// The Flash page: pick the OS image (latest release or a local file), pick the
// card, follow the write. Everything it shows comes from the flash model.
class FlashView : public PageScroll {
    Q_OBJECT

public:
    explicit FlashView(AppModel& app, QWidget* parent = nullptr);
    FlashView(AppModel& app, FlashModel& model, QWidget* parent = nullptr);

    // Returned by reference, so a caller that keeps it sees the vector as it changes later.
    const std::vector<DiskRow*>& rows() const { return rows_; }
    FlashProgress* progress() const { return progress_; }
    WriteConfirmationDialog* confirmation() const { return dialog_; }
    QRadioButton* latestChoice() const { return latest_; }
    QRadioButton* fileChoice() const { return file_; }
    QLabel* sourceLabel() const { return sourceValue_; }
    QLabel* imageWarning() const { return warning_; }
    QPushButton* tryAgainButton() const { return tryAgain_; }
    QGroupBox* statusBox() const { return status_; }

    // The tap rule of a card row.
    void tapRow(const DiskInfo& disk);

private:
    void refresh();
    void rebuildRows();
    void showConfirmation();
    void chooseFile();
    void followStep();
    // Takes the row to move from and a signed direction.
    void stepFrom(DiskRow* from, int direction);

    AppModel& app_;
    FlashModel& model_;
    QGroupBox* imageBox_;
    QLabel* sourceTitle_;
    QRadioButton* latest_;
    QRadioButton* file_;
    QButtonGroup* choices_;
    QLabel* sourceName_;
    QLabel* sourceValue_;
    QLabel* errorIcon_;
    QPushButton* tryAgain_;
    QProgressBar* spinner_;
    QLabel* warningIcon_;
    QLabel* warning_;
    QGroupBox* cardBox_;
    QVBoxLayout* rowsLayout_;
    QWidget* emptyHint_;
    QLabel* emptyIcon_;
    QLabel* emptyText_;
    QLabel* footer_;
    // The card rows currently placed in rowsLayout_, in layout order.
    std::vector<DiskRow*> rows_;
    QGroupBox* status_;
    FlashProgress* progress_;
    int shownStep_ = -1;
    // A QPointer becomes null once the dialog is deleted, so confirmation() then returns null
    // instead of a dangling pointer.
    QPointer<WriteConfirmationDialog> dialog_;
};

} // namespace morvex
