#pragma once

#include "MorvexCore/Store/StoreSummary.h"
#include "MorvexUI/Base/Localizer.h"

#include <QString>
#include <optional>

namespace morvex::StoreItemText {

// A Store item is a game exactly when its category is "game".
bool isGame(const StoreSummary& item);
// "Game" or "App" in the UI language.
QString kindWord(const StoreSummary& item, const Localizer& l);
QString name(const StoreSummary& item, const Localizer& l);
// Nothing when the item has no description in any language.
std::optional<QString> description(const StoreSummary& item, const Localizer& l);
// The optional URL text of a record as a QString, empty when absent.
QString text(const std::optional<std::string>& value);

} // namespace morvex::StoreItemText
