/*
 * Maps each page to its lowercase text name and back. The reverse lookup compares the text with
 * rawValue of every page in allPages, so the two directions cannot disagree.
 */
#include "MorvexUI/Model/Page.h"

namespace morvex {

QString rawValue(Page page) {
    switch (page) {
    case Page::discover:
        return QStringLiteral("discover");
    case Page::games:
        return QStringLiteral("games");
    case Page::apps:
        return QStringLiteral("apps");
    case Page::library:
        return QStringLiteral("library");
    case Page::updates:
        return QStringLiteral("updates");
    case Page::flash:
        return QStringLiteral("flash");
    case Page::logs:
        return QStringLiteral("logs");
    case Page::settings:
        return QStringLiteral("settings");
    }
    // Reached only for a value that is none of the enumerators, which gives an empty string.
    return {};
}

std::optional<Page> pageFromRawValue(const QString& text) {
    for (Page page : allPages)
        if (rawValue(page) == text)
            return page;
    return std::nullopt;
}

} // namespace morvex
