/*
 * Builds a fake Store for UI tests on top of a TestStore. Each added item gets a JSON summary and
 * detail, drawn PNG icons, covers and screenshots, and, when it is meant for this computer, a real
 * package written by PackageBuilder and served by the store. The items live in a Catalogue held by
 * shared pointer, so the handlers registered with the store read the same entries that
 * publishVersion and breakPackage change later, always under the catalogue's mutex. The first add
 * registers the list, featured and update handlers once; publish and answerUpdates register fixed
 * replies that never read the catalogue. Helpers at the end type search text into a StoreModel and
 * check which queries reached the server.
 */
#include "tests/ui/support/StoreFixture.h"

#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/Uuid.h"
#include "tests/support/PackageBuilder.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTest>
#include <algorithm>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

namespace morvex::test {

using json = nlohmann::json;

namespace {

// Encodes the image as PNG into an in-memory buffer and returns the bytes as a std::string, the
// form addFile and PackageBuilder::file take.
std::string pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Turns a language-tag map into a JSON object, the shape used for "names", "descriptions" and
// "titles"; an empty map gives {}, which is why callers check for emptiness before adding the key.
json textMap(const std::map<std::string, std::string>& texts) {
    json object = json::object();
    for (const auto& [tag, text] : texts)
        object[tag] = text;
    return object;
}

// Lowercases through QString so non-ASCII letters fold too, not only A to Z.
std::string lower(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// Builds the app id from owner and slug and then drops every '-', e.g. owner "morvex-samples" and
// slug "star-miner" give "io.morvexsamples.starminer".
std::string appIDOf(const StoreFixture::Item& item) {
    std::string id = "io." + item.owner + "." + item.slug;
    std::erase(id, '-');
    return id;
}

// Pictures are the same for the same inputs; drawing them once per run keeps
// the many fixtures of a test program quick.
std::string cachedPicture(const QString& key, const std::function<std::string()>& draw) {
    // The cache is process-wide and the lock is held while draw() runs, so two fixtures asking for
    // the same picture at once draw it only once; the key must encode every input that changes the
    // picture.
    static std::mutex lock;
    static std::map<QString, std::string> pictures;
    std::lock_guard guard(lock);
    auto found = pictures.find(key);
    if (found == pictures.end())
        found = pictures.emplace(key, draw()).first;
    return found->second;
}

std::string drawIcon(const QString& name, const QColor& colour, int side) {
    // Premultiplied ARGB with a transparent fill keeps the corners outside the rounded square
    // see-through.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, side, side);
    fill.setColorAt(0, colour.lighter(135));
    fill.setColorAt(1, colour.darker(140));
    QPainterPath shape;
    // Corner radius is 22% of the side, e.g. about 56 pixels on a 256-pixel icon.
    shape.addRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
    painter.fillPath(shape, fill);
    painter.setPen(Qt::NoPen);
    // Two translucent white circles, one upper right and one lower left, give the gradient some
    // depth; their sizes scale with side.
    painter.setBrush(QColor(255, 255, 255, 60));
    painter.drawEllipse(QPointF(side * 0.72, side * 0.28), side * 0.18, side * 0.18);
    painter.setBrush(QColor(255, 255, 255, 35));
    painter.drawEllipse(QPointF(side * 0.25, side * 0.8), side * 0.3, side * 0.3);
    QFont font;
    font.setPixelSize(side / 2);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Only the first character of the name is drawn, uppercased and half the icon tall; an empty
    // name draws no letter.
    painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, name.left(1).toUpper());
    painter.end();
    return pngBytes(image);
}

std::string drawCover(const QString& name, const QColor& colour, int variant, int width,
                      int height) {
    // RGB32 has no alpha; the sky gradient below covers the whole image, so no pixel is left
    // undefined.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, width, height);
    // Larger variants start darker and end lighter, so screenshots of one item (variants 1, 2, 3)
    // differ from its cover (variant 0) and from each other.
    sky.setColorAt(0, colour.darker(260 + variant * 20));
    sky.setColorAt(0.6, colour.darker(120));
    sky.setColorAt(1, colour.lighter(130 + variant * 10));
    painter.fillRect(image.rect(), sky);
    // Hills and stars, placed from the name so each item looks its own.
    uint seed = qHash(name) + uint(variant) * 7919u;
    // A small linear congruential generator seeded from the name's hash and the variant, so the
    // same inputs always place the same stars and hills; each call yields 16 bits, 0 to 65535.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xffff;
    };
    painter.setPen(Qt::NoPen);
    // Sixty stars in the upper half only, with alpha 60 to 209 and radius 1.0 to 3.9 pixels.
    for (int star = 0; star < 60; ++star) {
        painter.setBrush(QColor(255, 255, 255, 60 + int(next() % 150)));
        qreal r = 1 + (next() % 30) / 10.0;
        painter.drawEllipse(QPointF(next() % width, (next() % (height / 2))), r, r);
    }
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hill;
        hill.moveTo(0, height);
        // Hill baselines sit at 55%, 67% and 79% of the height; at 720 pixels that is 396, 482 and
        // 568 (integer division), nearer layers lower and darker.
        int base = height * (55 + layer * 12) / 100;
        // Steps of width/8 give nine points across, e.g. every 160 pixels from 0 to 1280, each
        // raised by up to height/6 (120 at 720).
        for (int x = 0; x <= width; x += width / 8)
            hill.lineTo(x, base - int(next() % (height / 6)));
        hill.lineTo(width, height);
        hill.closeSubpath();
        painter.setBrush(colour.darker(180 + layer * 60));
        painter.drawPath(hill);
    }
    // A soft sun, opaque at the centre fading to transparent at its edge, a quarter of the height
    // in radius.
    QRadialGradient sun(width * 0.75, height * 0.3, height * 0.25);
    sun.setColorAt(0, QColor(255, 240, 200, 220));
    sun.setColorAt(1, QColor(255, 240, 200, 0));
    painter.setBrush(sun);
    painter.drawEllipse(QPointF(width * 0.75, height * 0.3), height * 0.25, height * 0.25);
    painter.end();
    return pngBytes(image);
}

} // namespace

// The catalogue's items, shared with the server's handlers.
struct StoreFixture::Catalogue {
    // Per-item state: summary is what lists and featured return, while version and package are
    // what install offers and update answers read and what publishVersion and breakPackage
    // replace.
    struct Entry {
        Item item;
        json summary;
        std::string version;
        int repositoryID = 0;
        json package; // for this computer, when there is one
    };

    std::mutex lock;
    // Slugs in the order they were added; lists and all() follow it, while entries (a map)
    // iterates by slug.
    std::vector<std::string> order;
    std::map<std::string, Entry> entries;
    // Set once the shared list, featured and update handlers are registered, so later adds do not
    // register them again.
    bool answering = false;

    const Entry& at(const std::string& slug) const { return entries.at(slug); }
};

// Repository id 7 matches the one publish puts in its install offer; package.sha256 must hold a
// value, which serve always sets.
StoreOrigin StoreRelease::origin() const {
    return {repo, 7, version, "v" + version, *package.sha256};
}

// Describes this release as an update from the given installed version, in the shape answerUpdates
// sends.
StoreUpdateStatus StoreRelease::updateFrom(const std::string& installed) const {
    return {repo, 7, appID, installed, "update", version, "v" + version, "app", package};
}

// Points the app under test at this fixture's store through the environment it is started with.
StoreFixture::StoreFixture() : catalogue_(std::make_shared<Catalogue>()) {
    environment["MORVEX_STORE_API"] = apiURL();
}

std::string StoreFixture::apiURL() const {
    return TestStore::onLocalhost(store.apiURL());
}

// The cache key carries name, the colour's #rrggbb name and size, so icons that differ in any of
// these are drawn separately.
std::string StoreFixture::iconPNG(const QString& name, const QColor& colour, int side) {
    return cachedPicture(QString("icon %1 %2 %3").arg(name, colour.name()).arg(side),
                         [&] { return drawIcon(name, colour, side); });
}

std::string StoreFixture::coverPNG(const QString& name, const QColor& colour, int variant,
                                   int width, int height) {
    return cachedPicture(QString("cover %1 %2 %3 %4 %5")
                             .arg(name, colour.name())
                             .arg(variant)
                             .arg(width)
                             .arg(height),
                         [&] { return drawCover(name, colour, variant, width, height); });
}

// Writes a real package for this computer and serves its bytes; the returned StorePackage
// describes it with target x86_64-apple-darwin and tier "full".
StorePackage StoreFixture::serve(const Package& package) {
    PackageBuilder builder(package.id);
    builder.manifest["name"] = package.name;
    if (!package.names.empty())
        builder.manifest["names"] = textMap(package.names);
    builder.manifest["version"] = package.version;
    // An empty colour leaves the package without an icon; otherwise the icon is the same drawing
    // as the Store's, at 128 pixels.
    if (!package.color.empty()) {
        builder.manifest["color"] = package.color;
        builder.manifest["icon"] = "icon.png";
        builder.file("icon.png", iconPNG(QString::fromStdString(package.name),
                                         QColor(QString::fromStdString(package.color)), 128));
    }
    builder.file("bin/game", PackageBuilder::script(package.body), 0755);
    // Random bytes do not compress, so padding makes the package, and its download, about that
    // much larger; stored() keeps the file as is in the archive.
    if (package.padding > 0) {
        std::string noise(package.padding, '\0');
        fillRandomBytes(std::as_writable_bytes(std::span(noise)));
        builder.file("data/noise.bin", std::move(noise)).stored();
    }
    // The counter makes each file name unique even when the same id and version are served twice,
    // e.g. "io.a.b-1.0.0-1.mvx" then "io.a.b-1.0.0-2.mvx".
    const std::string file =
        package.id + "-" + package.version + "-" + std::to_string(++packages_) + ".mvx";
    // Size and SHA-256 are taken from the bytes actually written, so the offer matches what the
    // store serves.
    const std::string bytes = readFile(builder.write(folder / file));
    return {
        file,         "x86_64-apple-darwin", "full",
        bytes.size(), sha256Hex(bytes),      TestStore::onLocalhost(store.addFile(file, bytes))};
}

// Serves a package outside the catalogue; with offer set, the install route for repo answers with
// this release, fixed until the route is answered again.
StoreRelease StoreFixture::publish(const std::string& repo, const std::string& appID,
                                   const std::string& name, const std::string& version,
                                   std::size_t padding, bool offer, const std::string& body) {
    StoreRelease release{repo, appID, version, {}};
    release.package = serve({.id = appID,
                             .name = name,
                             .names = {},
                             .version = version,
                             .color = {},
                             .padding = padding,
                             .body = body});
    if (offer) {
        const json answer = {{"repo", repo},         {"repository_id", 7},
                             {"id", appID},          {"name", name},
                             {"kind", "app"},        {"version", version},
                             {"tag", "v" + version}, {"package", json(release.package.toJSON())}};
        store.answer("GET", "/api/v1/morvexes/" + repo + "/install",
                     TestStore::Reply(200, answer.dump()));
    }
    return release;
}

// Replaces the update check with a fixed list, one JSON object per status in the order given.
void StoreFixture::answerUpdates(const std::vector<StoreUpdateStatus>& statuses) {
    json list = json::array();
    for (const StoreUpdateStatus& status : statuses)
        list.push_back(json(status.toJSON()));
    store.answer("POST", "/api/v1/updates", TestStore::Reply(200, json{{"morvexes", list}}.dump()));
}

// Registers the shared handlers first, then builds the summary and detail, serves the pictures and
// package, and stores the entry; the returned summary is parsed from the same JSON that lists
// return.
StoreSummary StoreFixture::add(const Item& item) {
    answerCatalogue();
    const std::string repo = "github.com/" + item.owner + "/" + item.slug;
    const std::string id = appIDOf(item);
    const QColor colour(QString::fromStdString(item.color));
    const QString name = QString::fromStdString(item.name);
    json summary = {{"repo", repo}, {"id", id}, {"name", item.name}, {"kind", "app"}};
    if (!item.names.empty())
        summary["names"] = textMap(item.names);
    if (!item.description.empty())
        summary["description"] = item.description;
    if (!item.descriptions.empty())
        summary["descriptions"] = textMap(item.descriptions);
    if (!item.category.empty())
        summary["category"] = item.category;
    summary["color"] = item.color;
    if (item.icon) {
        summary["icon_url"] = TestStore::onLocalhost(
            store.addFile("img/" + item.slug + "-icon.png", iconPNG(name, colour)));
    }
    if (item.cover) {
        summary["cover_url"] = TestStore::onLocalhost(
            store.addFile("img/" + item.slug + "-cover.png", coverPNG(name, colour)));
    }
    summary["version"] = item.version;
    summary["tag"] = "v" + item.version;
    // The x86_64-apple-darwin target is listed only when a package for this computer is served
    // below, so the two always agree.
    summary["targets"] = item.forThisComputer
                             ? json::array({"aarch64-unknown-linux-gnu", "x86_64-apple-darwin"})
                             : json::array({"aarch64-unknown-linux-gnu"});
    summary["tiers"] = json::array({"lite", "full"});
    summary["share_url"] =
        item.shareURL.empty() ? "https://morvex.io/m/" + item.slug : item.shareURL;

    Catalogue::Entry entry;
    entry.item = item;
    entry.version = item.version;
    entry.summary = summary;
    {
        std::lock_guard guard(catalogue_->lock);
        // Ids count up from 1000 by how many items were added before, e.g. the third item gets
        // 1002.
        entry.repositoryID = 1000 + int(catalogue_->order.size());
    }
    // The detail extends the summary; its reply is fixed at this point, so later publishVersion or
    // breakPackage calls do not change the packages it lists.
    json detail = summary;
    detail["owner"] = item.developer.empty() ? item.owner : item.developer;
    detail["license"] = item.license;
    json shots = json::array();
    // Screenshots use cover variants 1, 2, 3 at 800 by 600, each distinct from the variant-0
    // cover.
    for (int shot = 0; shot < item.screenshots; ++shot) {
        shots.push_back(TestStore::onLocalhost(
            store.addFile("img/" + item.slug + "-shot" + std::to_string(shot) + ".png",
                          coverPNG(name, colour, shot + 1, 800, 600))));
    }
    detail["screenshots"] = shots;
    json controls = json::array();
    for (const auto& [button, action] : item.controls)
        controls.push_back({{"button", button}, {"action", action}});
    detail["controls"] = controls;
    json packages = json::array();
    // The handheld package is only listed, with a fixed size of 1024 and a morvex.io URL; no bytes
    // for it are added to the store.
    packages.push_back({{"file", item.slug + "-arm.mvx"},
                        {"target", "aarch64-unknown-linux-gnu"},
                        {"tier", "lite"},
                        {"size", 1024},
                        {"url", "https://morvex.io/files/" + item.slug + "-arm.mvx"}});
    if (item.forThisComputer) {
        // The served script prints the name and version and then sleeps 30 seconds, so a launched
        // item stays running long enough to be seen.
        entry.package = json(serve({.id = id,
                                    .name = item.name,
                                    .names = item.names,
                                    .version = item.version,
                                    .color = item.color,
                                    .padding = item.padding,
                                    .body = "echo \"" + item.name + " " + item.version +
                                            " is running\"\nexec sleep 30\n"})
                                 .toJSON());
        packages.push_back(entry.package);
    }
    detail["packages"] = packages;
    store.answer("GET", "/api/v1/morvexes/" + repo, TestStore::Reply(200, detail.dump()));

    // The offer follows the item's current package (publishVersion, breakPackage).
    if (item.forThisComputer) {
        // Unlike the detail, the install offer is built at request time from the entry, so it
        // follows publishVersion and breakPackage; handheld-only items get no install route here.
        store.answer("GET", "/api/v1/morvexes/" + repo + "/install",
                     [catalogue = catalogue_, slug = item.slug](const TestStore::Request&) {
                         std::lock_guard guard(catalogue->lock);
                         const Catalogue::Entry& entry = catalogue->at(slug);
                         const json offer = {{"repo", entry.summary["repo"]},
                                             {"repository_id", entry.repositoryID},
                                             {"id", entry.summary["id"]},
                                             {"name", entry.item.name},
                                             {"kind", "app"},
                                             {"version", entry.version},
                                             {"tag", "v" + entry.version},
                                             {"package", entry.package}};
                         return TestStore::Reply(200, offer.dump());
                     });
    }
    // The entry is added last, under the lock, so a handler never sees a half-built entry.
    std::lock_guard guard(catalogue_->lock);
    catalogue_->order.push_back(item.slug);
    catalogue_->entries[item.slug] = std::move(entry);
    return *StoreSummary::fromJSON(summary);
}

// Serves a package for the new version and makes it the item's current one, so install offers and
// update checks move to it; the listed summary keeps the version the item was added with.
void StoreFixture::publishVersion(const std::string& slug, const std::string& version) {
    Item item;
    {
        // The item is copied under the lock, but serving happens outside it, since writing the
        // package and adding the file can be slow; the lock is taken again only to swap version
        // and package. The slug must already be added, or at() throws.
        std::lock_guard guard(catalogue_->lock);
        item = catalogue_->at(slug).item;
    }
    const json package = json(
        serve({.id = appIDOf(item),
               .name = item.name,
               .names = item.names,
               .version = version,
               .color = item.color,
               .padding = item.padding,
               .body = "echo \"" + item.name + " " + version + " is running\"\nexec sleep 30\n"})
            .toJSON());
    std::lock_guard guard(catalogue_->lock);
    Catalogue::Entry& entry = catalogue_->entries.at(slug);
    entry.version = version;
    entry.package = package;
}

// Overwrites the digest that install offers and update answers carry; the bytes served for the
// package stay as they were.
void StoreFixture::breakPackage(const std::string& slug) {
    std::lock_guard guard(catalogue_->lock);
    catalogue_->entries.at(slug).package["sha256"] = std::string(64, '0');
}

StoreSummary StoreFixture::summary(const std::string& slug) const {
    std::lock_guard guard(catalogue_->lock);
    return *StoreSummary::fromJSON(catalogue_->at(slug).summary);
}

// Expects an item that has a package for this computer; the path is the file name under /files/.
std::string StoreFixture::packagePath(const std::string& slug) const {
    std::lock_guard guard(catalogue_->lock);
    return "/files/" + catalogue_->at(slug).package["file"].get<std::string>();
}

std::vector<StoreSummary> StoreFixture::all() const {
    std::lock_guard guard(catalogue_->lock);
    std::vector<StoreSummary> items;
    for (const std::string& slug : catalogue_->order)
        items.push_back(*StoreSummary::fromJSON(catalogue_->at(slug).summary));
    return items;
}

// The handler keeps the slug lists and reads summaries at request time, so every slug only needs
// to be added by the time the featured document is asked for.
void StoreFixture::setFeatured(std::vector<std::string> heroSlugs, std::vector<Section> sections) {
    store.answer("GET", "/api/v1/featured",
                 [catalogue = catalogue_, heroSlugs, sections](const TestStore::Request&) {
                     std::lock_guard guard(catalogue->lock);
                     json hero = json::array();
                     for (const std::string& slug : heroSlugs)
                         hero.push_back(catalogue->at(slug).summary);
                     json list = json::array();
                     for (const Section& section : sections) {
                         json items = json::array();
                         for (const std::string& slug : section.slugs)
                             items.push_back(catalogue->at(slug).summary);
                         json entry = {{"id", section.id}, {"title", section.title}};
                         if (!section.titles.empty())
                             entry["titles"] = textMap(section.titles);
                         entry["morvexes"] = items;
                         list.push_back(entry);
                     }
                     // Hero is a list of summaries; each section carries id, title, titles when
                     // given, and its summaries under "morvexes".
                     return TestStore::Reply(200, json{{"hero", hero}, {"sections", list}}.dump());
                 });
}

// Runs once per fixture: the flag is checked and set under the lock, so a second add returns
// early.
void StoreFixture::answerCatalogue() {
    {
        std::lock_guard guard(catalogue_->lock);
        if (catalogue_->answering)
            return;
        catalogue_->answering = true;
    }
    // Starts with an empty featured document until fillDemo or a test sets one.
    setFeatured({}, {});
    store.answer(
        "GET", "/api/v1/morvexes", [catalogue = catalogue_](const TestStore::Request& request) {
            std::lock_guard guard(catalogue->lock);
            // Both filters are optional; without them every item is listed in the order added.
            const auto category = queryItem(request, "category");
            const auto query = queryItem(request, "q");
            json items = json::array();
            for (const std::string& slug : catalogue->order) {
                const Catalogue::Entry& entry = catalogue->at(slug);
                // Category must match exactly; items with an empty category match only an empty
                // category query.
                if (category && entry.item.category != *category)
                    continue;
                if (query) {
                    // The search is a case-insensitive substring match over the English name, the
                    // English description and every translated name; translated descriptions are
                    // not searched.
                    std::string haystack = lower(entry.item.name + " " + entry.item.description);
                    for (const auto& [tag, name] : entry.item.names)
                        haystack += " " + lower(name);
                    if (haystack.find(lower(*query)) == std::string::npos)
                        continue;
                }
                items.push_back(entry.summary);
                // At most 48 items are returned, counted after filtering.
                if (items.size() == 48)
                    break;
            }
            return TestStore::Reply(200, json{{"morvexes", items}}.dump());
        });
    store.answer("POST", "/api/v1/updates",
                 [catalogue = catalogue_](const TestStore::Request& request) {
                     std::lock_guard guard(catalogue->lock);
                     json answers = json::array();
                     // Parsing without exceptions turns a malformed body into a discarded value,
                     // which fails is_object, so the reply is an empty list rather than an error.
                     const json body = json::parse(request.body, nullptr, false);
                     if (!body.is_object() || !body["installed"].is_array())
                         return TestStore::Reply(200, json{{"morvexes", answers}}.dump());
                     for (const json& installed : body["installed"]) {
                         const std::string id = installed.value("id", "");
                         // Every entry with a matching app id answers, in slug order; an installed
                         // id no entry has gets no answer at all.
                         for (const auto& [slug, entry] : catalogue->entries) {
                             if (entry.summary["id"] != id)
                                 continue;
                             // Any difference counts as newer, not only a higher version, e.g.
                             // installed "2.0.0" against entry "1.4.2" is still "update"; an entry
                             // with no package for this computer always answers "current".
                             const bool newer = !entry.package.is_null() &&
                                                installed.value("version", "") != entry.version;
                             json answer = {{"repo", entry.summary["repo"]},
                                            {"id", id},
                                            {"installed", installed.value("version", "")},
                                            {"status", newer ? "update" : "current"},
                                            {"version", entry.version},
                                            {"tag", "v" + entry.version},
                                            {"repository_id", entry.repositoryID}};
                             // The package is sent only with "update", so a "current" answer
                             // carries nothing to install.
                             if (newer)
                                 answer["package"] = entry.package;
                             answers.push_back(answer);
                         }
                     }
                     return TestStore::Reply(200, json{{"morvexes", answers}}.dump());
                 });
}

void StoreFixture::fillDemo() {
    using Names = std::map<std::string, std::string>;
    // Each row: slug, category, colour, version, names (en, ja, zh-CN, zh-TW),
    // descriptions in the same order.
    struct Sample {
        const char* slug;
        const char* category;
        const char* color;
        const char* version;
        const char* names[4];
        const char* descriptions[4];
    };
    // Eight samples, five games and three apps, added in this order, so they get repository ids
    // 1000 to 1007.
    const Sample samples[] = {
        {"star-miner",
         "game",
         "#3366FF",
         "1.4.2",
         {"Star Miner", "スターマイナー", "星际矿工", "星際礦工"},
         {"Dig through glittering asteroids and race home before the oxygen runs out.",
          "きらめく小惑星を掘り進み、酸素が尽きる前に帰還しよう。",
          "挖穿闪亮的小行星，在氧气耗尽前返航。", "挖穿閃亮的小行星，在氧氣耗盡前返航。"}},
        {"lantern-run",
         "game",
         "#E0912F",
         "2.0.0",
         {"Lantern Run", "ランタンラン", "提灯奔跑", "提燈奔跑"},
         {"Carry the last light through a forest that rearranges itself at night.",
          "夜ごとに姿を変える森を、最後の灯りを持って駆け抜けよう。",
          "带着最后的光穿过夜里不断变化的森林。", "帶著最後的光穿過夜裡不斷變化的森林。"}},
        {"tidepool",
         "game",
         "#1FA39A",
         "0.9.1",
         {"Tidepool", "タイドプール", "潮池", "潮池"},
         {"A calm puzzle of currents, shells and one very patient crab.",
          "潮の流れと貝殻、そしてとても辛抱強いカニのパズル。",
          "关于水流、贝壳和一只很有耐心的螃蟹的解谜游戏。",
          "關於水流、貝殼和一隻很有耐心的螃蟹的解謎遊戲。"}},
        {"pocket-racer",
         "game",
         "#D9434B",
         "1.1.0",
         {"Pocket Racer", "ポケットレーサー", "口袋赛车", "口袋賽車"},
         {"Tiny cars, tight corners. Made for the buttons of a handheld.",
          "小さな車と急カーブ。携帯ゲーム機のボタンのために作られました。",
          "小小赛车，急转弯道。为掌机按键而生。", "小小賽車，急轉彎道。為掌機按鍵而生。"}},
        {"orbit-garden",
         "game",
         "#7A5BD6",
         "1.0.3",
         {"Orbit Garden", "オービットガーデン", "轨道花园", "軌道花園"},
         {"Grow plants on a spinning moon and keep them in the light.",
          "回る月で植物を育て、光を当て続けよう。", "在旋转的月球上种植物，让它们一直晒到光。",
          "在旋轉的月球上種植物，讓它們一直曬到光。"}},
        {"ledger",
         "app",
         "#2E8B57",
         "3.2.0",
         {"Ledger", "家計簿", "账本", "帳本"},
         {"Keep track of what comes in and what goes out, offline.",
          "収入と支出をオフラインで記録。", "离线记录收入与支出。", "離線記錄收入與支出。"}},
        {"pixel-notes",
         "app",
         "#C2579B",
         "1.2.0",
         {"Pixel Notes", "ピクセルノート", "像素笔记", "像素筆記"},
         {"Quick notes with a pixel font and a very small keyboard.",
          "ピクセルフォントと小さなキーボードで手早くメモ。", "用像素字体和小键盘快速记笔记。",
          "用像素字體和小鍵盤快速記筆記。"}},
        {"chiptune-box",
         "app",
         "#F2B134",
         "0.5.0",
         {"Chiptune Box", "チップチューンボックス", "芯片音乐盒", "晶片音樂盒"},
         {"Compose square-wave songs with four channels and a beat grid.",
          "4チャンネルとビートグリッドで矩形波の曲を作ろう。", "用四个声道和节拍网格创作方波音乐。",
          "用四個聲道和節拍網格創作方波音樂。"}},
    };
    // What sets some samples apart from the rest.
    const std::map<std::string, std::function<void(Item&)>> extras = {
        {"star-miner",
         [](Item& item) {
             item.screenshots = 3;
             item.controls = {{"A", "Dig"}, {"B", "Jump"}, {"Start", "Pause"}, {"D-Pad", "Move"}};
         }},
        {"lantern-run",
         [](Item& item) {
             item.screenshots = 2;
             item.controls = {{"A", "Jump"}, {"X", "Raise the lantern"}};
         }},
        {"tidepool", [](Item& item) { item.screenshots = 2; }},
        {"pocket-racer",
         [](Item& item) {
             item.forThisComputer = false;
             item.controls = {{"A", "Accelerate"}, {"B", "Brake"}};
         }},
        {"orbit-garden", [](Item& item) { item.cover = false; }},
        {"pixel-notes", [](Item& item) { item.cover = false; }},
        {"chiptune-box", [](Item& item) { item.screenshots = 1; }},
    };
    // Order matches entries 1 to 3 of names and descriptions; entry 0 is English and goes into
    // name and description.
    const char* tags[] = {"ja", "zh-CN", "zh-TW"};
    for (const Sample& sample : samples) {
        Item item;
        item.slug = sample.slug;
        item.category = sample.category;
        item.color = sample.color;
        item.version = sample.version;
        item.name = sample.names[0];
        item.description = sample.descriptions[0];
        for (int i = 0; i < 3; ++i) {
            item.names[tags[i]] = sample.names[i + 1];
            item.descriptions[tags[i]] = sample.descriptions[i + 1];
        }
        // Samples without an extra keep Item's defaults: cover, no screenshots, available for this
        // computer.
        if (auto extra = extras.find(item.slug); extra != extras.end())
            extra->second(item);
        add(item);
    }
    // Slugs here must all be among the samples added above, or the featured handler fails when
    // asked.
    setFeatured(
        {"star-miner", "lantern-run", "tidepool"},
        {{.id = "new",
          .title = "New and noteworthy",
          .titles = Names{{"ja", "注目の新作"}, {"zh-CN", "新品推荐"}, {"zh-TW", "新品推薦"}},
          .slugs = {"star-miner", "orbit-garden", "chiptune-box", "pocket-racer"}},
         {.id = "games",
          .title = "Games",
          .titles = Names{{"ja", "ゲーム"}, {"zh-CN", "游戏"}, {"zh-TW", "遊戲"}},
          .slugs = {"star-miner", "lantern-run", "tidepool", "pocket-racer"}},
         {.id = "handheld",
          .title = "Made for handhelds",
          .titles =
              Names{{"ja", "携帯ゲーム機向け"}, {"zh-CN", "为掌机打造"}, {"zh-TW", "為掌機打造"}},
          .slugs = {"pocket-racer", "tidepool", "lantern-run", "orbit-garden", "star-miner"}},
         {.id = "apps",
          .title = "Apps",
          .titles = Names{{"ja", "アプリ"}, {"zh-CN", "应用"}, {"zh-TW", "應用"}},
          .slugs = {"ledger", "pixel-notes", "chiptune-box"}}});
}

// Returns the first value for name, even an empty one; nullopt only when the key is absent.
std::optional<std::string> queryItem(const TestStore::Request& request, const std::string& name) {
    for (const auto& [key, value] : request.queryItems) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// Types each text into the model in turn with gapMs between them, recording which queries the
// model may legitimately send; the first text is set without waiting because sinceLastKey is not
// yet started.
TypedSearch typeSearch(StoreModel& model, const QStringList& texts, int gapMs) {
    TypedSearch typed;
    for (const QString& text : texts) {
        if (typed.sinceLastKey.isValid()) {
            QTest::qWait(gapMs);
            // When waitRunning reports false after the gap, the text typed before it may have been
            // sent, so it is allowed.
            if (!typed.waitRunning())
                typed.mayBeAsked.insert(model.query().toStdString());
        }
        model.setQuery(text);
        typed.sinceLastKey.start();
    }
    // The last text must always reach the server, so it is both allowed and expected; an empty
    // list expects nothing.
    if (!texts.isEmpty()) {
        typed.last = texts.last().toStdString();
        typed.mayBeAsked.insert(typed.last);
    }
    return typed;
}

// Returns an empty string when asked is acceptable, else the first problem found: the last text
// missing, a text typed over before its search could start, or the same text asked for twice.
std::string TypedSearch::wrongIn(const std::multiset<std::string>& asked) const {
    if (!last.empty() && !asked.contains(last))
        return "\"" + last + "\" was never asked for";
    // The multiset visits duplicates in sorted order, e.g. {"star", "star"} is reported as asked
    // twice, while a text outside mayBeAsked is reported before its count is checked.
    for (const std::string& text : asked) {
        if (!mayBeAsked.contains(text))
            return "\"" + text + "\" was asked for while typing went on";
        if (asked.count(text) > 1)
            return "\"" + text + "\" was asked for twice";
    }
    return {};
}

// Collects the q value of every request made to path, keeping repeats; requests without q are
// skipped.
std::multiset<std::string> searchedTexts(const TestStore& store, const std::string& path) {
    std::multiset<std::string> texts;
    for (const TestStore::Request& request : store.requests(path))
        if (std::optional<std::string> text = queryItem(request, "q"))
            texts.insert(*text);
    return texts;
}

} // namespace morvex::test
