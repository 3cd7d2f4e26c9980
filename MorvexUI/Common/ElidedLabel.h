#pragma once

#include "MorvexUI/Common/PlainText.h"

namespace morvex {

// A one-line label that ends its text with "…" where it does not fit,
// instead of cutting it off. Its accessible name stays the whole text.
class ElidedLabel : public PlainLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The text as drawn at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace morvex
