#pragma once

#include "MorvexUI/Base/Localizer.h"

#include <QWidget>

class QLabel;

namespace morvex {

// Shown in place of a Store item's button when the item runs only on
// Morvex OS handhelds: a capsule with a controller symbol and "Handheld".
class HandheldBadge : public QWidget {
    Q_OBJECT

public:
    HandheldBadge(const Localizer& l, bool large, QWidget* parent = nullptr);

    QString title() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QLabel* symbol_;
    QLabel* title_;
    int symbolSide_;
};

} // namespace morvex
