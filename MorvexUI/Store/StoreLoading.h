#pragma once

#include "MorvexUI/Store/StorePage.h"

#include <cstddef>
#include <tuple>

class QAction;

namespace morvex {

// The frame of the Discover, Games and Apps pages: loads the Store when shown
// with nothing loaded, shows a progress indicator until there is something
// to show, or the failure with Try Again, and offers Reload (Ctrl+R) among
// the page's actions for the window's toolbar.
class StoreLoading : public StorePage {
    Q_OBJECT

public:
    QAction* reloadAction() const { return reload_; }

protected:
    explicit StoreLoading(AppModel& model, QWidget* parent);

    // Whether the page has its data.
    virtual bool ready(StoreModel& store) const = 0;
    virtual QWidget* content(StoreModel& store) = 0;
    // Changes whenever the content would show something else.
    virtual std::size_t contentKey(StoreModel& store) const = 0;

    void watch(StoreModel& store) override;
    QWidget* build() override;
    void showEvent(QShowEvent* event) override;

private:
    QAction* reload_;
    // What the page shows now: 0 nothing yet, 1 progress, 2 failure, 3 content;
    // with the failure text or the content key and the language.
    std::tuple<int, std::size_t, QString> shown_{0, 0, QString()};
};

} // namespace morvex
