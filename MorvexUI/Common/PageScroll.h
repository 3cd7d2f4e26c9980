#pragma once

#include <QScrollArea>
#include <QString>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace morvex {

// The frame of a page: a vertical scroll area holding a large title, an
// optional subtitle and the page's content, in a column at most 1240 pixels
// wide, centred on wide windows.
class PageScroll : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int maxColumnWidth = 1240;

    explicit PageScroll(const QString& title, std::optional<QString> subtitle = std::nullopt,
                        QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(std::optional<QString> subtitle);
    QString title() const;
    // Takes ownership; replaces the content shown before.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyColours();

    QLabel* title_;
    QLabel* subtitle_;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    bool fitting_ = false;
};

} // namespace morvex
