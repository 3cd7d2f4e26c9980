/*
 * Builds a language list from the locale environment: every entry of the colon-separated LANGUAGE,
 * then the first non-empty one of LC_ALL, LC_MESSAGES and LANG, each cut before its codeset or
 * modifier.
 */
#include "MorvexCore/System/PreferredLanguages.h"

#include "MorvexCore/System/Environment.h"

#include <string_view>

namespace morvex {

namespace {

void addLocale(std::vector<std::string>& languages, std::string_view locale) {
    // For example, "de_DE.UTF-8@euro" becomes "de_DE"; the C and POSIX locales name no language
    // and are skipped, as are empty pieces such as the one that "fr::en" leaves.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return;
    languages.emplace_back(locale);
}

} // namespace

std::vector<std::string> preferredLanguages(const std::map<std::string, std::string>& environment) {
    std::vector<std::string> languages;
    if (auto it = environment.find("LANGUAGE"); it != environment.end()) {
        std::string_view list = it->second;
        for (;;) {
            std::size_t colon = list.find(':');
            addLocale(languages, list.substr(0, colon));
            if (colon == std::string_view::npos)
                break;
            list.remove_prefix(colon + 1);
        }
    }
    for (const char* key : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto it = environment.find(key);
        if (it != environment.end() && !it->second.empty()) {
            addLocale(languages, it->second);
            break;
        }
    }
    return languages;
}

std::vector<std::string> preferredLanguages() {
    return preferredLanguages(processEnvironment());
}

} // namespace morvex
