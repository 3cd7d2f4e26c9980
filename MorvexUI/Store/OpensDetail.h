#pragma once

#include "MorvexCore/Store/StoreSummary.h"

#include <QObject>

class QWidget;

namespace morvex {

class AppModel;

// Makes a card or row open its item's detail page: a click anywhere on it
// that no button inside takes, or Return or Space while it has focus,
// appends the item to the Store path. For screen readers the card is named
// after the item and has the action "Show details".
class OpensDetail : public QObject {
    Q_OBJECT

public:
    // Installs itself on the widget and is owned by it.
    static OpensDetail* apply(QWidget* widget, AppModel& model, StoreSummary item,
                              const QString& accessibleName);

    // Appends the item to the Store path (an item already there is appended again).
    static void open(AppModel& model, const StoreSummary& item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OpensDetail(QWidget* widget, AppModel& model, StoreSummary item);

    QWidget* widget_;
    AppModel& model_;
    StoreSummary item_;
    bool pressed_ = false;
};

} // namespace morvex
