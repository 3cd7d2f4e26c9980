#pragma once

#include "MorvexUI/Common/PlainText.h"

namespace morvex {

// A label of at most `lines` lines: one line is elided at the end to fit
// its width; more lines wrap and stop at the last whole line.
class ClampedLabel : public PlainLabel {
    Q_OBJECT

public:
    explicit ClampedLabel(const QString& text, int lines = 1, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    int lines() const { return lines_; }
    void setColor(const QColor& color);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();
    // The text as shown at that width, and the lines a text takes there.
    QString clamped(int width) const;
    int lineCount(const QString& text, int width) const;

    // The width a one-line label asks for measures no more of its text than
    // a line this wide can show.
    static constexpr int widestHint = 1024;

    QString full_;
    int lines_;
    // The last clamping, kept: layouts ask for the height at one width often.
    mutable int clampedWidth_ = -1;
    mutable QString clamped_;
};

} // namespace morvex
