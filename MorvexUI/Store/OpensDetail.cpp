/*
 * Turns a widget into a way into an item's detail page. apply creates the filter with the widget
 * as its QObject parent, so the widget deletes it, then installs it as the widget's event filter
 * and sets focus, cursor, accessible name and a screen-reader action. The mouse and key paths in
 * eventFilter and that action all end in the static open. open does nothing while the model has no
 * Store model.
 */
#include "MorvexUI/Store/OpensDetail.h"

#include "MorvexUI/Common/AccessibleElement.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace morvex {

OpensDetail::OpensDetail(QWidget* widget, AppModel& model, StoreSummary item)
    : QObject(widget), widget_(widget), model_(model), item_(std::move(item)) {}

OpensDetail* OpensDetail::apply(QWidget* widget, AppModel& model, StoreSummary item,
                                const QString& accessibleName) {
    auto* opens = new OpensDetail(widget, model, std::move(item));
    widget->installEventFilter(opens);
    // StrongFocus lets Tab and clicks give the widget focus, which the KeyPress branch needs
    // before it can see Return, Enter or Space.
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->setCursor(Qt::PointingHandCursor);
    widget->setAccessibleName(accessibleName);
    // Screen readers offer opening the detail as an action of the card.
    AccessibleElement::of(widget)->setActions({{model.text({.en = "Show details",
                                                            .zhHans = "查看详情",
                                                            .ja = "詳細を表示",
                                                            .zhHant = "查看詳情"}),
                                                [opens] { open(opens->model_, opens->item_); }}});
    return opens;
}

void OpensDetail::open(AppModel& model, const StoreSummary& item) {
    StoreModel* store = model.storeModel();
    if (!store) {
        return;
    }
    // The path is copied, extended and handed back whole through setPath; pushing onto the
    // returned copy alone would change nothing in the Store model.
    std::vector<StoreSummary> path = store->path();
    path.push_back(item);
    store->setPath(std::move(path));
}

bool OpensDetail::eventFilter(QObject* watched, QEvent* event) {
    if (watched != widget_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only a left press is claimed, and returning true keeps it from the widget itself; a
        // press with another button clears pressed_ and passes on.
        pressed_ = mouse->button() == Qt::LeftButton;
        return pressed_;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A click needs a left press seen here, a left release, and the release point inside the
        // widget's rect, so pressing, dragging out and letting go opens nothing.
        bool click = pressed_ && mouse->button() == Qt::LeftButton &&
                     widget_->rect().contains(mouse->position().toPoint());
        pressed_ = false;
        if (click) {
            open(model_, item_);
            return true;
        }
        return false;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
            key->key() == Qt::Key_Space) {
            open(model_, item_);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace morvex
