#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace morvex {

// What a page shows in place of an empty list: a symbol, a title, a message
// and, when given, an action (a button or a row of them), centred in the
// space the page gives it.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString& symbol, const QString& title, const QString& message,
               QWidget* action = nullptr, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QString symbol_;
    QLabel* image_;
    QLabel* title_;
    QLabel* message_;
};

} // namespace morvex
