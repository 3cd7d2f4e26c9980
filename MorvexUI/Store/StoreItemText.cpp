/*
 * Gives the UI the words for a Store item in the current language: its kind, its localized name
 * and description, and optional text as a QString. The language code comes from the Localizer, and
 * StoreSummary chooses among the translations.
 */
#include "MorvexUI/Store/StoreItemText.h"

namespace morvex::StoreItemText {

bool isGame(const StoreSummary& item) {
    // A missing category, or any other value, counts as an app.
    return item.category == std::optional<std::string>("game");
}

QString kindWord(const StoreSummary& item, const Localizer& l) {
    if (isGame(item)) {
        return l.text({.en = "Game", .zhHans = "游戏", .ja = "ゲーム", .zhHant = "遊戲"});
    }
    return l.text({.en = "App", .zhHans = "应用", .ja = "アプリ", .zhHant = "應用"});
}

QString name(const StoreSummary& item, const Localizer& l) {
    return QString::fromStdString(item.localizedName(l.languageCode().toStdString()));
}

std::optional<QString> description(const StoreSummary& item, const Localizer& l) {
    auto text = item.localizedDescription(l.languageCode().toStdString());
    if (!text) {
        return std::nullopt;
    }
    return QString::fromStdString(*text);
}

QString text(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}

} // namespace morvex::StoreItemText
