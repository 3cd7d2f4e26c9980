#pragma once

#include <QWidget>

namespace morvex {

// The panel behind editorial and promotion cards and the Updates page's
// cards: the secondary background in a rounded rectangle (radius 20 unless
// given) with a faint separator border.
class CardFrame : public QWidget {
    Q_OBJECT

public:
    explicit CardFrame(QWidget* parent = nullptr, qreal radius = 20);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
};

} // namespace morvex
