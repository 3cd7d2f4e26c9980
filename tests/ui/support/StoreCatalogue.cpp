/*
 * Serves a fake Store catalogue from a `TestStore`. `add` turns an `Item` into summary and detail
 * JSON and draws its icon, cover and screenshots. When an item is for this computer, `add` also
 * builds a real package and registers fixed detail and install replies. The list, featured and
 * updates endpoints are handlers that read `entries_` under `lock_` at request time, so later
 * `add`, `publishVersion` and `breakPackage` calls show there. `order_` keeps items in the order
 * they were added, and `entries_` maps slug to entry.
 */
#include "tests/ui/support/StoreCatalogue.h"

#include "MorvexCore/Shared/Hashing.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/TemporaryFolder.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <functional>

namespace morvex::test {

using json = nlohmann::json;

namespace {

// Encodes the image as PNG into an in-memory byte array and returns those raw bytes as a string.
std::string pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// An empty map gives an empty JSON object, not null.
json textMap(const std::map<std::string, std::string>& texts) {
    json object = json::object();
    for (const auto& [tag, text] : texts) {
        object[tag] = text;
    }
    return object;
}

// Returns the first matching pair's value. An absent item gives `nullopt`, while an item present
// with an empty value gives an empty string; the callers treat these two differently.
std::optional<std::string> queryItem(const TestStore::Request& request, const std::string& name) {
    for (const auto& [key, value] : request.queryItems) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Goes through `QString` so non-ASCII letters are lowercased too, not just ASCII bytes.
std::string lower(std::string text) {
    return QString::fromStdString(text).toLower().toStdString();
}

} // namespace

StoreCatalogue::StoreCatalogue(TestStore& store, std::filesystem::path folder)
    : store_(store), folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    // Registers the list and updates handlers, then an empty featured answer, so every endpoint
    // replies before any item exists.
    answerLists();
    setFeatured({}, {});
}

std::string StoreCatalogue::localURL(const std::string& url) const {
    std::string result = url;
    auto at = result.find("127.0.0.1");
    if (at != std::string::npos) {
        result.replace(at, 9, "localhost");
    }
    return result;
}

std::string StoreCatalogue::apiURL() const {
    return localURL(store_.apiURL());
}

// Pictures are the same for the same inputs; drawing them once per run keeps
// the many catalogues of a test program quick.
static std::string cachedPicture(const QString& key, const std::function<std::string()>& draw) {
    // The mutex and map are static, so all catalogues in the process share them. `draw` runs while
    // the lock is held, so callers wait for one drawing at a time. A copy of the bytes is
    // returned.
    static std::mutex lock;
    static std::map<QString, std::string> pictures;
    std::lock_guard guard(lock);
    auto found = pictures.find(key);
    if (found == pictures.end()) {
        found = pictures.emplace(key, draw()).first;
    }
    return found->second;
}

std::string StoreCatalogue::iconPNG(const QString& name, const QColor& colour, int side) {
    // The key holds every input, e.g. "icon Tidepool #1fa39a 128". `QColor::name()` drops alpha,
    // so colours differing only in alpha share a picture.
    return cachedPicture(QString("icon %1 %2 %3").arg(name, colour.name()).arg(side),
                         [&] { return drawIcon(name, colour, side); });
}

std::string StoreCatalogue::coverPNG(const QString& name, const QColor& colour, int variant,
                                     int width, int height) {
    return cachedPicture(QString("cover %1 %2 %3 %4 %5")
                             .arg(name, colour.name())
                             .arg(variant)
                             .arg(width)
                             .arg(height),
                         [&] { return drawCover(name, colour, variant, width, height); });
}

std::string StoreCatalogue::drawIcon(const QString& name, const QColor& colour, int side) {
    // The transparent fill keeps the area outside the rounded square see-through. The corner
    // radius is 22 % of the side, about 28 px for 128.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, side, side);
    fill.setColorAt(0, colour.lighter(135));
    fill.setColorAt(1, colour.darker(140));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
    painter.fillPath(shape, fill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 60));
    painter.drawEllipse(QPointF(side * 0.72, side * 0.28), side * 0.18, side * 0.18);
    painter.setBrush(QColor(255, 255, 255, 35));
    painter.drawEllipse(QPointF(side * 0.25, side * 0.8), side * 0.3, side * 0.3);
    QFont font;
    font.setPixelSize(side / 2);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Draws the first character uppercased in a bold font half the side high, 64 px at 128. An
    // empty name draws no letter.
    painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, name.left(1).toUpper());
    painter.end();
    return pngBytes(image);
}

std::string StoreCatalogue::drawCover(const QString& name, const QColor& colour, int variant,
                                      int width, int height) {
    // The gradient covers the whole image, so no alpha channel is needed. `darker(260)` divides
    // brightness by 2.6, and each variant step darkens the top by a further 0.2 and lightens the
    // bottom by 0.1.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, colour.darker(260 + variant * 20));
    sky.setColorAt(0.6, colour.darker(120));
    sky.setColorAt(1, colour.lighter(130 + variant * 10));
    painter.fillRect(image.rect(), sky);
    // Hills and stars, placed from the name so each item looks its own.
    uint seed = qHash(name) + uint(variant) * 7919u;
    // Advances the state and returns bits 8 to 23, a value from 0 to 65535, used below through
    // `%`.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xffff;
    };
    painter.setPen(Qt::NoPen);
    // Sixty stars in the upper half, with alpha 60 to 209 and radius 1.0 to 3.9. The moduli and
    // the step `width / 8` below need a width of at least 8 and a height of at least 6.
    for (int star = 0; star < 60; ++star) {
        painter.setBrush(QColor(255, 255, 255, 60 + int(next() % 150)));
        qreal r = 1 + (next() % 30) / 10.0;
        painter.drawEllipse(QPointF(next() % width, (next() % (height / 2))), r, r);
    }
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hill;
        hill.moveTo(0, height);
        // At 800×600 the three layers have bases at 330, 402 and 474 px. Each point rises by up to
        // 100 px, and the x step of 100 gives nine points from 0 to 800.
        int base = height * (55 + layer * 12) / 100;
        for (int x = 0; x <= width; x += width / 8) {
            hill.lineTo(x, base - int(next() % (height / 6)));
        }
        hill.lineTo(width, height);
        hill.closeSubpath();
        // Farther layers are drawn first and lighter; nearer, lower ones are darker and cover
        // them.
        painter.setBrush(colour.darker(180 + layer * 60));
        painter.drawPath(hill);
    }
    // A glow fading to full transparency at a radius of a quarter of the height, centred at 75 %
    // across and 30 % down.
    QRadialGradient sun(width * 0.75, height * 0.3, height * 0.25);
    sun.setColorAt(0, QColor(255, 240, 200, 220));
    sun.setColorAt(1, QColor(255, 240, 200, 0));
    painter.setBrush(sun);
    painter.drawEllipse(QPointF(width * 0.75, height * 0.3), height * 0.25, height * 0.25);
    painter.end();
    return pngBytes(image);
}

json StoreCatalogue::packageFor(const Item& item, const std::string& version) {
    // Every '-' is removed, from owner and slug alike; slug "star-miner" gives an id ending in
    // ".starminer", the same id `add` builds.
    std::string id = "io." + item.owner + "." + item.slug;
    std::erase(id, '-');
    PackageBuilder builder(id);
    builder.manifest["name"] = item.name;
    if (!item.names.empty()) {
        builder.manifest["names"] = textMap(item.names);
    }
    builder.manifest["version"] = version;
    builder.manifest["color"] = item.color;
    builder.manifest["icon"] = "icon.png";
    builder.file("icon.png", iconPNG(QString::fromStdString(item.name),
                                     QColor(QString::fromStdString(item.color)), 128));
    // The script prints name and version; `exec` then lets `sleep` take over the shell's process
    // for 30 s.
    builder.file("bin/game",
                 PackageBuilder::script("echo \"" + item.name + " " + version +
                                        " is running\"\nexec sleep 30\n"),
                 0755);
    // Fills `item.padding` bytes from a fixed-seed shift-and-xor generator, so the data is
    // identical every run.
    if (item.padding > 0) {
        std::string noise(item.padding, '\0');
        std::uint32_t state = 2463534242u;
        for (char& byte : noise) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = char(state & 0xff);
        }
        builder.file("data/noise.bin", noise);
    }
    // The counter makes each build unique even for one version, e.g. "tidepool-0.9.1-3.mvx".
    std::string file = item.slug + "-" + version + "-" + std::to_string(++packages_) + ".mvx";
    // The written file is read back, so the size and digest announced describe exactly the bytes
    // the store serves.
    std::string bytes = readFile(builder.write(folder_ / file));
    return {{"file", file},
            {"target", "x86_64-apple-darwin"},
            {"tier", "full"},
            {"size", bytes.size()},
            {"sha256", sha256Hex(bytes)},
            {"url", localURL(store_.addFile(file, bytes))}};
}

StoreSummary StoreCatalogue::add(const Item& item) {
    // Builds the summary shared by lists, featured sections and update answers; optional fields
    // are left out when empty.
    std::string repo = "github.com/" + item.owner + "/" + item.slug;
    std::string id = "io." + item.owner + "." + item.slug;
    std::erase(id, '-');
    QColor colour(QString::fromStdString(item.color));
    json summary = {{"repo", repo}, {"id", id}, {"name", item.name}, {"kind", "app"}};
    if (!item.names.empty()) {
        summary["names"] = textMap(item.names);
    }
    if (!item.description.empty()) {
        summary["description"] = item.description;
    }
    if (!item.descriptions.empty()) {
        summary["descriptions"] = textMap(item.descriptions);
    }
    if (!item.category.empty()) {
        summary["category"] = item.category;
    }
    summary["color"] = item.color;
    if (item.icon) {
        summary["icon_url"] = localURL(store_.addFile(
            "img/" + item.slug + "-icon.png", iconPNG(QString::fromStdString(item.name), colour)));
    }
    if (item.cover) {
        summary["cover_url"] =
            localURL(store_.addFile("img/" + item.slug + "-cover.png",
                                    coverPNG(QString::fromStdString(item.name), colour)));
    }
    summary["version"] = item.version;
    summary["tag"] = "v" + item.version;
    // Only items for this computer list the second target. The lite arm package below is always
    // listed but points outside the test store and carries no digest.
    summary["targets"] = item.forThisComputer
                             ? json::array({"aarch64-unknown-linux-gnu", "x86_64-apple-darwin"})
                             : json::array({"aarch64-unknown-linux-gnu"});
    summary["tiers"] = json::array({"lite", "full"});
    // An empty `shareURL` falls back to a link built from the slug.
    summary["share_url"] =
        item.shareURL.empty() ? "https://morvex.io/m/" + item.slug : item.shareURL;

    Entry entry;
    entry.item = item;
    {
        std::lock_guard guard(lock_);
        entry.repositoryID = 1000 + int(order_.size());
    }
    entry.version = item.version;
    entry.summary = summary;
    // The detail starts as a copy of the summary, so both carry the same base fields.
    json detail = summary;
    detail["owner"] = item.owner;
    detail["license"] = item.license;
    json shots = json::array();
    // Screenshots are 800×600 covers with variants 1, 2, 3 and so on, each stored as its own file.
    for (int shot = 0; shot < item.screenshots; ++shot) {
        shots.push_back(localURL(store_.addFile(
            "img/" + item.slug + "-shot" + std::to_string(shot) + ".png",
            coverPNG(QString::fromStdString(item.name), colour, shot + 1, 800, 600))));
    }
    detail["screenshots"] = shots;
    json controls = json::array();
    for (const auto& [button, action] : item.controls) {
        controls.push_back({{"button", button}, {"action", action}});
    }
    detail["controls"] = controls;
    json packages = json::array();
    packages.push_back({{"file", item.slug + "-arm.mvx"},
                        {"target", "aarch64-unknown-linux-gnu"},
                        {"tier", "lite"},
                        {"size", 1024},
                        {"url", "https://morvex.io/files/" + item.slug + "-arm.mvx"}});
    if (item.forThisComputer) {
        entry.package = packageFor(item, item.version);
        packages.push_back(entry.package);
    }
    detail["packages"] = packages;
    entry.detail = detail;

    // The detail reply is a fixed string made now, so later `publishVersion` or `breakPackage`
    // calls do not change it; the same holds for the install offer.
    store_.answer("GET", "/api/v1/morvexes/" + repo, TestStore::Reply(200, detail.dump()));
    if (item.forThisComputer) {
        // `order_` has not grown yet, so this id equals `entry.repositoryID`.
        json offer = {{"repo", repo},
                      {"repository_id", 1000 + int(order_.size())},
                      {"id", id},
                      {"name", item.name},
                      {"kind", "app"},
                      {"version", item.version},
                      {"tag", "v" + item.version},
                      {"package", entry.package}};
        store_.answer("GET", "/api/v1/morvexes/" + repo + "/install",
                      TestStore::Reply(200, offer.dump()));
    }
    // An item added twice under one slug appears twice in `order_` but keeps a single entry, the
    // later one.
    std::lock_guard guard(lock_);
    order_.push_back(item.slug);
    entries_[item.slug] = std::move(entry);
    return *StoreSummary::fromJSON(summary);
}

// The package is built outside the lock, so request handlers are not held up while it is drawn and
// written. An unknown slug throws `std::out_of_range` from `at`. The new version shows only in the
// updates answer.
void StoreCatalogue::publishVersion(const std::string& slug, const std::string& version) {
    Item item;
    {
        std::lock_guard guard(lock_);
        item = entries_.at(slug).item;
    }
    json package = packageFor(item, version);
    std::lock_guard guard(lock_);
    entries_[slug].version = version;
    entries_[slug].package = package;
}

void StoreCatalogue::breakPackage(const std::string& slug) {
    std::lock_guard guard(lock_);
    // Only the digest announced through the updates answer changes; the file the store serves
    // stays the same.
    entries_.at(slug).package["sha256"] = std::string(64, '0');
}

StoreSummary StoreCatalogue::summary(const std::string& slug) const {
    std::lock_guard guard(lock_);
    return *StoreSummary::fromJSON(entries_.at(slug).summary);
}

std::string StoreCatalogue::packagePath(const std::string& slug) const {
    std::lock_guard guard(lock_);
    // Names the latest package of the slug, the one `publishVersion` last set.
    return "/files/" + entries_.at(slug).package["file"].get<std::string>();
}

// Summaries come back in the order they were added.
std::vector<StoreSummary> StoreCatalogue::all() const {
    std::lock_guard guard(lock_);
    std::vector<StoreSummary> items;
    for (const std::string& slug : order_) {
        items.push_back(*StoreSummary::fromJSON(entries_.at(slug).summary));
    }
    return items;
}

void StoreCatalogue::setFeatured(std::vector<std::string> heroSlugs,
                                 std::vector<Section> sections) {
    store_.answer("GET", "/api/v1/featured",
                  [this, heroSlugs, sections](const TestStore::Request&) {
                      std::lock_guard guard(lock_);
                      json hero = json::array();
                      for (const std::string& slug : heroSlugs) {
                          hero.push_back(entries_.at(slug).summary);
                      }
                      json list = json::array();
                      for (const Section& section : sections) {
                          json items = json::array();
                          for (const std::string& slug : section.slugs) {
                              items.push_back(entries_.at(slug).summary);
                          }
                          json entry = {{"id", section.id}, {"title", section.title}};
                          if (!section.titles.empty()) {
                              entry["titles"] = textMap(section.titles);
                          }
                          entry["morvexes"] = items;
                          list.push_back(entry);
                      }
                      return TestStore::Reply(200, json{{"hero", hero}, {"sections", list}}.dump());
                  });
}

void StoreCatalogue::answerLists() {
    // Category must match exactly. `q` is a case-insensitive substring test over the name,
    // description and every localized name, so "MINER" finds "Star Miner". Results keep the order
    // items were added and stop at 48.
    store_.answer("GET", "/api/v1/morvexes", [this](const TestStore::Request& request) {
        std::lock_guard guard(lock_);
        auto category = queryItem(request, "category");
        auto query = queryItem(request, "q");
        json items = json::array();
        for (const std::string& slug : order_) {
            const Entry& entry = entries_.at(slug);
            if (category && entry.item.category != *category) {
                continue;
            }
            if (query) {
                std::string haystack = lower(entry.item.name + " " + entry.item.description);
                for (const auto& [tag, name] : entry.item.names) {
                    haystack += " " + lower(name);
                }
                if (haystack.find(lower(*query)) == std::string::npos) {
                    continue;
                }
            }
            items.push_back(entry.summary);
            if (items.size() == 48) {
                break;
            }
        }
        return TestStore::Reply(200, json{{"morvexes", items}}.dump());
    });
    store_.answer("POST", "/api/v1/updates", [this](const TestStore::Request& request) {
        std::lock_guard guard(lock_);
        json answers = json::array();
        // Parsing without exceptions yields a discarded value on bad JSON, which fails `is_object`
        // and gives an empty list.
        json body = json::parse(request.body, nullptr, false);
        if (body.is_object() && body["installed"].is_array()) {
            for (const json& installed : body["installed"]) {
                std::string id = installed.value("id", "");
                for (const auto& [slug, entry] : entries_) {
                    if (entry.summary["id"] != id) {
                        continue;
                    }
                    // Any string difference counts as newer; installed "2.0" against catalogue
                    // "1.0" still answers "update". Items without a package always answer
                    // "current", and unknown ids get no answer.
                    bool newer =
                        !entry.package.is_null() && installed.value("version", "") != entry.version;
                    json answer = {{"repo", entry.summary["repo"]},
                                   {"id", id},
                                   {"installed", installed.value("version", "")},
                                   {"status", newer ? "update" : "current"},
                                   {"version", entry.version},
                                   {"tag", "v" + entry.version},
                                   {"repository_id", entry.repositoryID}};
                    if (newer) {
                        answer["package"] = entry.package;
                    }
                    answers.push_back(answer);
                }
            }
        }
        return TestStore::Reply(200, json{{"morvexes", answers}}.dump());
    });
}

// Adds eight items. Pocket Racer is the one not for this computer, Orbit Garden and Pixel Notes
// have no cover, and three items are in the "app" category. It then features three heroes and four
// sections.
void StoreCatalogue::fillDemo() {
    {
        Item item;
        item.slug = "star-miner";
        item.name = "Star Miner";
        item.names = {{"ja", "スターマイナー"}, {"zh-CN", "星际矿工"}, {"zh-TW", "星際礦工"}};
        item.description =
            "Dig through glittering asteroids and race home before the oxygen runs out.";
        item.descriptions = {{"ja", "きらめく小惑星を掘り進み、酸素が尽きる前に帰還しよう。"},
                             {"zh-CN", "挖穿闪亮的小行星，在氧气耗尽前返航。"},
                             {"zh-TW", "挖穿閃亮的小行星，在氧氣耗盡前返航。"}};
        item.color = "#3366FF";
        item.version = "1.4.2";
        item.screenshots = 3;
        item.controls = {{"A", "Dig"}, {"B", "Jump"}, {"Start", "Pause"}, {"D-Pad", "Move"}};
        add(item);
    }
    {
        Item item;
        item.slug = "lantern-run";
        item.name = "Lantern Run";
        item.names = {{"ja", "ランタンラン"}, {"zh-CN", "提灯奔跑"}, {"zh-TW", "提燈奔跑"}};
        item.description = "Carry the last light through a forest that rearranges itself at night.";
        item.descriptions = {{"ja", "夜ごとに姿を変える森を、最後の灯りを持って駆け抜けよう。"},
                             {"zh-CN", "带着最后的光穿过夜里不断变化的森林。"},
                             {"zh-TW", "帶著最後的光穿過夜裡不斷變化的森林。"}};
        item.color = "#E0912F";
        item.version = "2.0.0";
        item.screenshots = 2;
        item.controls = {{"A", "Jump"}, {"X", "Raise the lantern"}};
        add(item);
    }
    {
        Item item;
        item.slug = "tidepool";
        item.name = "Tidepool";
        item.names = {{"ja", "タイドプール"}, {"zh-CN", "潮池"}, {"zh-TW", "潮池"}};
        item.description = "A calm puzzle of currents, shells and one very patient crab.";
        item.descriptions = {{"ja", "潮の流れと貝殻、そしてとても辛抱強いカニのパズル。"},
                             {"zh-CN", "关于水流、贝壳和一只很有耐心的螃蟹的解谜游戏。"},
                             {"zh-TW", "關於水流、貝殼和一隻很有耐心的螃蟹的解謎遊戲。"}};
        item.color = "#1FA39A";
        item.version = "0.9.1";
        item.screenshots = 2;
        add(item);
    }
    {
        Item item;
        item.slug = "pocket-racer";
        item.name = "Pocket Racer";
        item.names = {{"ja", "ポケットレーサー"}, {"zh-CN", "口袋赛车"}, {"zh-TW", "口袋賽車"}};
        item.description = "Tiny cars, tight corners. Made for the buttons of a handheld.";
        item.descriptions = {
            {"ja", "小さな車と急カーブ。携帯ゲーム機のボタンのために作られました。"},
            {"zh-CN", "小小赛车，急转弯道。为掌机按键而生。"},
            {"zh-TW", "小小賽車，急轉彎道。為掌機按鍵而生。"}};
        item.color = "#D9434B";
        item.version = "1.1.0";
        item.forThisComputer = false;
        item.controls = {{"A", "Accelerate"}, {"B", "Brake"}};
        add(item);
    }
    {
        Item item;
        item.slug = "orbit-garden";
        item.name = "Orbit Garden";
        item.names = {{"ja", "オービットガーデン"}, {"zh-CN", "轨道花园"}, {"zh-TW", "軌道花園"}};
        item.description = "Grow plants on a spinning moon and keep them in the light.";
        item.descriptions = {{"ja", "回る月で植物を育て、光を当て続けよう。"},
                             {"zh-CN", "在旋转的月球上种植物，让它们一直晒到光。"},
                             {"zh-TW", "在旋轉的月球上種植物，讓它們一直曬到光。"}};
        item.color = "#7A5BD6";
        item.version = "1.0.3";
        item.cover = false;
        add(item);
    }
    {
        Item item;
        item.slug = "ledger";
        item.name = "Ledger";
        item.names = {{"ja", "家計簿"}, {"zh-CN", "账本"}, {"zh-TW", "帳本"}};
        item.description = "Keep track of what comes in and what goes out, offline.";
        item.descriptions = {{"ja", "収入と支出をオフラインで記録。"},
                             {"zh-CN", "离线记录收入与支出。"},
                             {"zh-TW", "離線記錄收入與支出。"}};
        item.category = "app";
        item.color = "#2E8B57";
        item.version = "3.2.0";
        add(item);
    }
    {
        Item item;
        item.slug = "pixel-notes";
        item.name = "Pixel Notes";
        item.names = {{"ja", "ピクセルノート"}, {"zh-CN", "像素笔记"}, {"zh-TW", "像素筆記"}};
        item.description = "Quick notes with a pixel font and a very small keyboard.";
        item.descriptions = {{"ja", "ピクセルフォントと小さなキーボードで手早くメモ。"},
                             {"zh-CN", "用像素字体和小键盘快速记笔记。"},
                             {"zh-TW", "用像素字體和小鍵盤快速記筆記。"}};
        item.category = "app";
        item.color = "#C2579B";
        item.version = "1.2.0";
        item.cover = false;
        add(item);
    }
    {
        Item item;
        item.slug = "chiptune-box";
        item.name = "Chiptune Box";
        item.names = {
            {"ja", "チップチューンボックス"}, {"zh-CN", "芯片音乐盒"}, {"zh-TW", "晶片音樂盒"}};
        item.description = "Compose square-wave songs with four channels and a beat grid.";
        item.descriptions = {{"ja", "4チャンネルとビートグリッドで矩形波の曲を作ろう。"},
                             {"zh-CN", "用四个声道和节拍网格创作方波音乐。"},
                             {"zh-TW", "用四個聲道和節拍網格創作方波音樂。"}};
        item.category = "app";
        item.color = "#F2B134";
        item.version = "0.5.0";
        item.screenshots = 1;
        add(item);
    }
    setFeatured(
        {"star-miner", "lantern-run", "tidepool"},
        {{.id = "new",
          .title = "New and noteworthy",
          .titles = {{"ja", "注目の新作"}, {"zh-CN", "新品推荐"}, {"zh-TW", "新品推薦"}},
          .slugs = {"star-miner", "orbit-garden", "chiptune-box", "pocket-racer"}},
         {.id = "games",
          .title = "Games",
          .titles = {{"ja", "ゲーム"}, {"zh-CN", "游戏"}, {"zh-TW", "遊戲"}},
          .slugs = {"star-miner", "lantern-run", "tidepool", "pocket-racer"}},
         {.id = "handheld",
          .title = "Made for handhelds",
          .titles = {{"ja", "携帯ゲーム機向け"}, {"zh-CN", "为掌机打造"}, {"zh-TW", "為掌機打造"}},
          .slugs = {"pocket-racer", "tidepool", "lantern-run", "orbit-garden", "star-miner"}},
         {.id = "apps",
          .title = "Apps",
          .titles = {{"ja", "アプリ"}, {"zh-CN", "应用"}, {"zh-TW", "應用"}},
          .slugs = {"ledger", "pixel-notes", "chiptune-box"}}});
}

} // namespace morvex::test
