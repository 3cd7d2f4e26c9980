#pragma once

#include "MorvexCore/Flash/DiskInfo.h"

#include <QWidget>

class QLabel;

namespace morvex {

class AppModel;
class FlashModel;

// One candidate disk in the Flash page's card list: selection mark, device
// icon, name and size, volumes and, when it cannot be written, why. The page
// attaches the tap (a click, Space or Return) and moves among the rows on
// the arrow keys; the row itself does nothing.
class DiskRow : public QWidget {
    Q_OBJECT

public:
    DiskRow(AppModel& app, FlashModel& model, DiskInfo disk, bool selected,
            QWidget* parent = nullptr);

    const DiskInfo& disk() const { return disk_; }
    QString titleText() const;
    QString detailText() const;
    bool showsLargeMarker() const;
    bool isRefused() const;

    // The detail line: volume names, then the prefixed reason when refused.
    static QString detail(const DiskInfo& disk, const std::optional<std::string>& reason,
                          const QString& prefix);

signals:
    void tapped();
    // An arrow key: -1 towards the previous row, 1 towards the next.
    void stepRequested(int direction);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AppModel& app_;
    FlashModel& model_;
    DiskInfo disk_;
    bool selected_;
    QLabel* mark_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* detail_;
    QLabel* markerIcon_;
    QLabel* marker_;
};

} // namespace morvex
