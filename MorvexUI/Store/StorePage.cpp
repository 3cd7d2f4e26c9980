/*
 * Keeps a Store page in step with the application model's current Store model and swaps in new
 * content when the page is rebuilt. When the Store model changes, it drops the connections made
 * for the old model, lets the subclass connect to the new one through watch(), and builds at once.
 * A settings change only schedules a rebuild. The pending_ flag folds any number of
 * scheduleRebuild calls into one rebuildNow per event-loop turn.
 */
#include "MorvexUI/Store/StorePage.h"

#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"

#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace morvex {

StorePage::StorePage(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    connect(&model_, &AppModel::storeModelChanged, this, &StorePage::watchStore);
    connect(&model_, &AppModel::settingsChanged, this, &StorePage::scheduleRebuild);
    // The first build waits for the subclass to exist.
    QTimer::singleShot(0, this, &StorePage::watchStore);
}

StoreModel* StorePage::store() const {
    return model_.storeModel();
}

void StorePage::watchStore() {
    for (auto& connection : connections_) {
        disconnect(connection);
    }
    connections_.clear();
    store_ = model_.storeModel();
    if (store_) {
        watch(*store_);
    }
    rebuildNow();
}

void StorePage::scheduleRebuild() {
    if (pending_) {
        return;
    }
    pending_ = true;
    // rebuildNow clears pending_, so if a direct build runs before this queued call, the queued
    // call does nothing.
    QTimer::singleShot(0, this, [this] {
        if (pending_) {
            rebuildNow();
        }
    });
}

void StorePage::rebuildNow() {
    pending_ = false;
    QWidget* next = build();
    if (!next) {
        return;
    }
    if (body_) {
        layout_->removeWidget(body_);
        body_->hide();
        // The old body is destroyed later by the event loop, not inside this call.
        body_->deleteLater();
    }
    body_ = next;
    layout_->addWidget(body_);
}

QWidget* StorePage::busyIndicator(const QString& objectName) {
    auto* holder = new QWidget;
    holder->setObjectName(objectName);
    auto* column = new QVBoxLayout(holder);
    auto* bar = new QProgressBar(holder);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    column->addWidget(bar, 0, Qt::AlignCenter);
    return holder;
}

} // namespace morvex
