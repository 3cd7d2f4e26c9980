#pragma once

#include <QWidget>

namespace morvex {

// The panel behind editorial and promotion cards: the secondary background
// in a rounded rectangle (radius 20) with a faint separator border.
class CardFrame : public QWidget {
    Q_OBJECT

public:
    explicit CardFrame(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace morvex
