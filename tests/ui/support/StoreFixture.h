#pragma once

#include "MorvexCore/Library/StoreOrigin.h"
#include "MorvexCore/Store/StorePackage.h"
#include "MorvexCore/Store/StoreSummary.h"
#include "MorvexCore/Store/StoreUpdateStatus.h"
#include "MorvexUI/Store/StoreModel.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/ModelFixture.h"

#include <QColor>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace morvex::test {

// One release of an app that the test Store offers.
struct StoreRelease {
    std::string repo;
    std::string appID;
    std::string version;
    StorePackage package;

    StoreOrigin origin() const;
    // The Store's answer that this release updates an installed version.
    StoreUpdateStatus updateFrom(const std::string& installed) const;
};

// A model whose Store is the test Store on 127.0.0.1 (reached as "localhost",
// which the client accepts over plain http).
//
// Two ways to fill the Store: publish() serves one package and its install
// offer, answerUpdates() fixes the update statuses; or a catalogue of items
// (add(), fillDemo()) answers every Store call as a real Store would: lists
// filtered by category and search text, details, offers, the featured
// document and update statuses, with icons and covers drawn here and real
// packages for this computer. The catalogue takes over the Store's answers
// from its first item on.
class StoreFixture : public ModelFixture {
public:
    struct Item {
        std::string slug; // repo github.com/<owner>/<slug>, id io.<owner>.<slug>
        std::string owner = "morvex-samples";
        std::string developer; // the detail's owner; empty: `owner`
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

    StoreFixture();

private:
    // Declared before the server so that the server's threads, which read it,
    // end first.
    struct Catalogue;
    std::shared_ptr<Catalogue> catalogue_;

public:
    TestStore store;

    // The Store API base the model is given (MORVEX_STORE_API).
    std::string apiURL() const;

    // Serves a package of the app (with `padding` bytes of incompressible
    // data, its entry running the shell body) and, when `offer` is set,
    // offers it for the repository.
    StoreRelease publish(const std::string& repo, const std::string& appID, const std::string& name,
                         const std::string& version, std::size_t padding = 0, bool offer = true,
                         const std::string& body = "exec sleep 30\n");
    // The update check answers these statuses.
    void answerUpdates(const std::vector<StoreUpdateStatus>& statuses);

    // Adds an item to the catalogue.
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

    // The catalogue of the demo Store and the screenshots: games and apps in
    // four languages, one handheld-only game, sections for Discover.
    void fillDemo();

    // Pictures as PNG bytes: a gradient in the colour with the initial, or a
    // wide scene for covers and screenshots.
    static std::string iconPNG(const QString& name, const QColor& colour, int side = 256);
    static std::string coverPNG(const QString& name, const QColor& colour, int variant = 0,
                                int width = 1280, int height = 720);

private:
    struct Package {
        std::string id;
        std::string name;
        std::map<std::string, std::string> names;
        std::string version;
        std::string color; // empty: none, and no icon
        std::size_t padding = 0;
        std::string body;
    };
    // Writes and serves the package; answers its record.
    StorePackage serve(const Package& package);
    void answerCatalogue();

    int packages_ = 0;
};

// Texts typed into the Store search a few milliseconds apart, as a user types.
struct TypedSearch {
    // Most of the wait before a search is sent: a timer may fire a little
    // early, never this early.
    static constexpr qint64 shortPause = StoreModel::searchDelayMs * 8 / 10;

    // The texts the search may ask for: the last one typed, and any after
    // which a busy machine stretched the pause to most of the wait.
    std::set<std::string> mayBeAsked;
    std::string last;
    QElapsedTimer sinceLastKey;

    // Whether the wait after the last key has surely not run out yet.
    bool waitRunning() const { return sinceLastKey.elapsed() < shortPause; }
    // What is wrong with the texts the search asked for: a text it may not
    // ask for, one asked twice, or the last one never asked. Empty when right.
    std::string wrongIn(const std::multiset<std::string>& asked) const;
};

TypedSearch typeSearch(StoreModel& model, const QStringList& texts, int gapMs);

// The value of a request's query item, when it has one.
std::optional<std::string> queryItem(const TestStore::Request& request, const std::string& name);

// The search texts ("q") of the requests the Store saw for a path, each as
// often as it was asked for.
std::multiset<std::string> searchedTexts(const TestStore& store, const std::string& path);

} // namespace morvex::test
