#pragma once

#include <QString>
#include <array>
#include <optional>

namespace morvex {

// The pages of the main window, in sidebar order.
enum class Page { discover, games, apps, library, updates, flash, logs, settings };

inline constexpr std::array<Page, 8> allPages{Page::discover, Page::games,   Page::apps,
                                              Page::library,  Page::updates, Page::flash,
                                              Page::logs,     Page::settings};

// "discover", "games", ... as MORVEX_PAGE names them.
QString rawValue(Page page);
// Exactly a raw value, case included; anything else is no page.
std::optional<Page> pageFromRawValue(const QString& text);

} // namespace morvex
