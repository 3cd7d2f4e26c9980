#pragma once

#include <QString>
#include <QUuid>

namespace morvex {

// An alert for the user. Each notice has an identity of its own, so a new
// notice with the same words is still a new notice.
struct Notice {
    QUuid id;
    QString title;
    QString message;

    static Notice make(QString title, QString message) {
        return {QUuid::createUuid(), std::move(title), std::move(message)};
    }

    friend bool operator==(const Notice&, const Notice&) = default;
};

} // namespace morvex
