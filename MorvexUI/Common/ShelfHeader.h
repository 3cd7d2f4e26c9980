#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace morvex {

// The title of a shelf with, when the shelf has a page of its own, a
// "See All" link at the trailing edge.
class ShelfHeader : public QWidget {
    Q_OBJECT
public:
    // `seeAllText` is "See All" in the UI language; no `seeAll` shows no link.
    ShelfHeader(const QString& title, const QString& seeAllText, std::function<void()> seeAll,
                QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    // nullptr when the header has no link.
    QPushButton* seeAllButton() const { return seeAll_; }

private:
    QLabel* title_;
    QPushButton* seeAll_ = nullptr;
};

} // namespace morvex
