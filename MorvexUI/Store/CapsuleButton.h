#pragma once

#include <QPushButton>

namespace morvex {

// The filled, capsule-shaped button of the Store pages (Get, Play, Update,
// Flash a Card): accent fill, white semibold text, in a regular or large size.
class CapsuleButton : public QPushButton {
    Q_OBJECT

public:
    CapsuleButton(const QString& text, bool large, int minimumWidth = 0, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool large_;
    int minimumWidth_;
};

} // namespace morvex
