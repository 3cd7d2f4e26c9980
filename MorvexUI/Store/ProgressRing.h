#pragma once

#include <QWidget>

namespace morvex {

// A small circular progress indicator: a ring filled clockwise from the top
// by the fraction done (0 to 1).
class ProgressRing : public QWidget {
    Q_OBJECT

public:
    ProgressRing(int diameter, QWidget* parent = nullptr);

    double fraction() const { return fraction_; }
    void setFraction(double fraction);

    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int diameter_;
    double fraction_ = 0;
};

} // namespace morvex
