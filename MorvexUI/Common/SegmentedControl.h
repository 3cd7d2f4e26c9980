#pragma once

#include <QWidget>

class QButtonGroup;
class QPushButton;

namespace morvex {

// A picker of a few options side by side, one checkable button each; the
// chosen one is filled with the highlight colour, so that it stands out in
// the dark appearance as well as in the light one.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QWidget* parent = nullptr);

    // Adds an option at the end, with its id in the group.
    QPushButton* addSegment(const QString& objectName, int id);
    QButtonGroup* group() const { return group_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QButtonGroup* group_;
};

} // namespace morvex
