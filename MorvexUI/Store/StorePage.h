#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <vector>

class QVBoxLayout;

namespace morvex {

class AppModel;
class StoreModel;

// The base of the Store's pages: follows the application model's current
// Store model (a new one comes with a new Store domain) and the UI language,
// and builds the page's content again, once per turn of the event loop,
// whenever what it shows changes.
class StorePage : public QWidget {
    Q_OBJECT

public:
    AppModel& model() const { return model_; }
    // The application model's Store model now.
    StoreModel* store() const;
    // The widget the page shows now.
    QWidget* body() const { return body_; }

protected:
    StorePage(AppModel& model, QWidget* parent);

    // Connects the Store model's signals that change the page to
    // scheduleRebuild(); the connections are dropped with the model.
    virtual void watch(StoreModel& store) = 0;
    // The page's widget for the current state, or nullptr to keep the one
    // shown (nothing it shows has changed).
    virtual QWidget* build() = 0;
    // An indeterminate progress bar, centred in the width it is given.
    static QWidget* busyIndicator(const QString& objectName);

    void scheduleRebuild();
    // Connects a Store model signal; dropped when the Store model is replaced.
    template <typename Signal> void follow(StoreModel& store, Signal signal) {
        connections_.push_back(connect(&store, signal, this, &StorePage::scheduleRebuild));
    }
    template <typename Signal, typename Functor>
    void follow(StoreModel& store, Signal signal, Functor functor) {
        connections_.push_back(connect(&store, signal, this, functor));
    }
    // Builds now (the first time, and from tests through a shown page).
    void rebuildNow();

private:
    void watchStore();

    AppModel& model_;
    QPointer<StoreModel> store_;
    std::vector<QMetaObject::Connection> connections_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    bool pending_ = false;
};

} // namespace morvex
