#pragma once

#include <QString>
#include <QWidget>

namespace morvex {

// A profile's round picture: its initials on a gradient whose hue comes from
// the profile's id, so a profile keeps its colour when renamed.
class Avatar : public QWidget {
    Q_OBJECT
public:
    // `shownName` is the profile's name as the user sees it (the localized
    // "Default" for an empty name).
    Avatar(const QString& profileID, const QString& shownName, int size, QWidget* parent = nullptr);

    void setProfile(const QString& profileID, const QString& shownName);

    QString initials() const { return initials(shownName_); }
    double hue() const { return hue(profileID_); }

    // Hue 0 to 1: (value * 31 + code point) mod 360 over the id, divided by 360.
    static double hue(const QString& profileID);
    // The first letters of the first two words, or the first two characters
    // of a one-word name; upper-cased.
    static QString initials(const QString& shownName);

    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString profileID_;
    QString shownName_;
    int size_;
};

} // namespace morvex
