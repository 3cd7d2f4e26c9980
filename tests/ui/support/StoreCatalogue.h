#pragma once

#include "MorvexCore/Store/StoreSummary.h"
#include "tests/support/TestStore.h"

#include <QColor>
#include <QString>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace morvex::test {

// A Store catalogue served by a TestStore: items with icons and covers drawn
// here, real packages for this computer (shell-script apps made with the
// package builder), details, install offers, lists filtered by category and
// search text, the featured document and update offers. URLs name the host
// "localhost", which the Store client accepts over plain http.
class StoreCatalogue {
public:
    struct Item {
        std::string slug; // repo github.com/<owner>/<slug>, id io.<owner>.<slug>
        std::string owner = "morvex-samples";
        std::string name;
        std::map<std::string, std::string> names; // language tag to name
        std::string description;
        std::map<std::string, std::string> descriptions;
        std::string category = "game"; // empty: none
        std::string color = "#3A7BD5";
        std::string version = "1.0.0";
        bool forThisComputer = true; // else a handheld-only item
        bool icon = true;
        bool cover = true;
        int screenshots = 0;
        std::vector<std::pair<std::string, std::string>> controls; // button, action
        std::string license = "MIT";
        std::string shareURL;    // empty: https://morvex.io/m/<slug>
        std::size_t padding = 0; // bytes of incompressible data in the package
    };

    struct Section {
        std::string id;
        std::string title;
        std::map<std::string, std::string> titles;
        std::vector<std::string> slugs;
    };

    StoreCatalogue(TestStore& store, std::filesystem::path folder);

    // The Store API base for MORVEX_STORE_API.
    std::string apiURL() const;
    std::string localURL(const std::string& url) const;

    StoreSummary add(const Item& item);
    void setFeatured(std::vector<std::string> heroSlugs, std::vector<Section> sections);
    // Offers a newer package for an item (its update).
    void publishVersion(const std::string& slug, const std::string& version);
    // Makes the item's package fail its digest check when installed.
    void breakPackage(const std::string& slug);

    StoreSummary summary(const std::string& slug) const;
    // The server path of the item's current package for this computer.
    std::string packagePath(const std::string& slug) const;
    std::vector<StoreSummary> all() const;

    // Pictures as PNG bytes: a gradient in the colour with the initial, or a
    // wide scene for covers and screenshots.
    static std::string iconPNG(const QString& name, const QColor& colour, int side = 256);
    static std::string coverPNG(const QString& name, const QColor& colour, int variant = 0,
                                int width = 1280, int height = 720);

    // The catalogue of the demo and the screenshots: games and apps in four
    // languages, one handheld-only game, sections for Discover.
    void fillDemo();

private:
    struct Entry {
        Item item;
        nlohmann::json summary;
        nlohmann::json detail;
        std::string version;
        int repositoryID = 0;
        nlohmann::json package; // for this computer, when there is one
    };

    static std::string drawIcon(const QString& name, const QColor& colour, int side);
    static std::string drawCover(const QString& name, const QColor& colour, int variant, int width,
                                 int height);
    nlohmann::json packageFor(const Item& item, const std::string& version);
    void answerLists();

    TestStore& store_;
    std::filesystem::path folder_;
    mutable std::mutex lock_;
    std::vector<std::string> order_;
    std::map<std::string, Entry> entries_;
    int packages_ = 0;
};

} // namespace morvex::test
