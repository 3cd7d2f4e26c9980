#pragma once

#include "MorvexCore/Store/StoreSummary.h"
#include "MorvexUI/Base/TaskHandle.h"
#include "MorvexUI/Store/StorePage.h"

#include <QUrl>
#include <optional>

namespace morvex {

// The page of one Store item, opened from a card: header with cover, icon,
// kind, name, developer and the large action button; the facts row; the
// description; then, once the detail has come, screenshots, controls, the
// notice for items without a build for this computer and the link to the
// item's page on the Store's web site. Loads the detail every time it is shown.
class StoreDetailView : public StorePage {
    Q_OBJECT

public:
    StoreDetailView(AppModel& model, StoreSummary summary, QWidget* parent = nullptr);

    const StoreSummary& summary() const { return summary_; }

    // The item's web page, only when it is an http or https URL: any other
    // scheme would hand the desktop something that is not a web page.
    static std::optional<QUrl> webPage(const std::optional<std::string>& shareURL);

protected:
    void watch(StoreModel& store) override;
    QWidget* build() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void load();

    StoreSummary summary_;
    Task loading_;
};

} // namespace morvex
