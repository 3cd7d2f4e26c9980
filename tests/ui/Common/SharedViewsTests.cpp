/*
 * Tests for the shared view pieces: hex colour parsing, avatar initials and hue, icon and cover
 * loading with fallbacks, symbol drawing, theme palette and style, layout helpers, queued dialog
 * answers and the hover lift. One TestStore lives as long as the test object and serves every
 * downloaded picture. It records each request, so tests can check both what was drawn and what was
 * fetched. Theme::apply changes application-wide state, so the tests that switch appearance end by
 * applying the light one again for the slots that follow.
 */
#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Base/Theme.h"
#include "MorvexUI/Common/AdaptiveGrid.h"
#include "MorvexUI/Common/AppIcon.h"
#include "MorvexUI/Common/Avatar.h"
#include "MorvexUI/Common/ColorFromHex.h"
#include "MorvexUI/Common/CoverArt.h"
#include "MorvexUI/Common/Dialogs.h"
#include "MorvexUI/Common/EmptyState.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/Lift.h"
#include "MorvexUI/Common/PackageContentType.h"
#include "MorvexUI/Common/PageScroll.h"
#include "MorvexUI/Common/ShelfHeader.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace morvex;

namespace {

// Encodes an 8×8 picture filled with one colour as PNG in memory and returns its bytes for
// TestStore::addFile. Any pixel of the loaded picture then reads back as that colour: a blue cover
// is blue at any point it covers.
std::string pngBytes(QColor color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Turns the std::string addresses that the TestStore hands out into the QUrl that the views take.
QUrl url(const std::string& text) {
    return QUrl(QString::fromStdString(text));
}

} // namespace

class SharedViewsTests : public QObject {
    Q_OBJECT

    test::TemporaryFolder caches_;
    // One server for the whole program: each one takes a while to shut down.
    test::TestStore store;

private slots:
    // Runs once before the first slot. caches_ is a member, so the folder lasts for the whole run,
    // and every later download lands in it.
    void initTestCase() {
        // Downloaded pictures go to the caches folder; keep them in the test's own.
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(caches_.path().string()));
    }

    // Only a '#' followed by exactly six more characters parses. The "plus sign" row shows that a
    // single leading '+' passes as part of a number: "#+3A7BD" reads the five digits 3A7BD, giving
    // 0x03a7bd. A '-', two signs or a space are refused.
    void colorFromHexReadsOnlySevenCharacterHashTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("rgb");
        QTest::newRow("lower case") << "#3a7bd5" << true << 0x3a7bd5u;
        QTest::newRow("upper case") << "#3A7BD5" << true << 0x3a7bd5u;
        QTest::newRow("black") << "#000000" << true << 0u;
        QTest::newRow("white") << "#FFFFFF" << true << 0xffffffu;
        QTest::newRow("plus sign read as a number") << "#+3A7BD" << true << 0x03a7bdu;
        QTest::newRow("no hash") << "3A7BD5" << false << 0u;
        QTest::newRow("too short") << "#3A7BD" << false << 0u;
        QTest::newRow("too long") << "#3A7BD5FF" << false << 0u;
        QTest::newRow("not hexadecimal") << "#3A7BDZ" << false << 0u;
        QTest::newRow("minus sign") << "#-3A7BD" << false << 0u;
        QTest::newRow("two signs") << "#++3A7B" << false << 0u;
        QTest::newRow("spaces") << "# 3A7BD" << false << 0u;
        QTest::newRow("empty") << "" << false << 0u;
    }
    // For a valid text the test compares only the low 24 bits with the expected RGB and requires
    // alpha 255, so a parsed colour is always fully opaque.
    void colorFromHexReadsOnlySevenCharacterHashTexts() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(uint, rgb);
        const auto color = colorFromHex(text);
        QCOMPARE(color.has_value(), valid);
        if (valid) {
            QCOMPARE(color->rgb() & 0xffffff, rgb);
            QCOMPARE(color->alpha(), 255);
        }
    }

    // A missing text and an unparsable one, such as a 'Z' among the digits, both give the
    // application palette's Highlight colour.
    void noColourTextFallsBackToTheAccent() {
        QVERIFY(!colorFromHex(std::nullopt));
        QCOMPARE(colorOrAccent(std::nullopt), qApp->palette().color(QPalette::Highlight));
        QCOMPARE(colorOrAccent(QString("#3A7BDZ")), qApp->palette().color(QPalette::Highlight));
    }

    // Two or more words give the first letters of the first two words, and runs of spaces make no
    // empty words. A single word gives its first two characters upper-cased. " ann" keeps its
    // leading space, so it is read as one word whose first two characters are taken as they are.
    // Japanese has no case and is kept unchanged. A character outside the basic plane counts as
    // one character, not as two halves.
    void avatarInitials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "Ann Lee"
                                   << "AL";
        QTest::newRow("one word") << "ann"
                                  << "AN";
        QTest::newRow("extra spaces between words") << "ann   lee  kim"
                                                    << "AL";
        QTest::newRow("one character") << "a"
                                       << "A";
        QTest::newRow("localized default") << "Default"
                                           << "DE";
        QTest::newRow("japanese default") << "デフォルト"
                                          << "デフ";
        QTest::newRow("leading space, one word") << " ann"
                                                 << " A";
        QTest::newRow("character outside the basic plane") << "𝒜bc"
                                                           << "𝒜B";
    }
    void avatarInitials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(Avatar::initials(name), initials);
    }

    // Two avatars with the same id but different names and the same size must share a hue, and a
    // different id must change it.
    void avatarHueComesFromTheIDAlone() {
        QCOMPARE(Avatar::hue(""), 0.0);
        // "ab": (0 * 31 + 97) = 97, then (97 * 31 + 98) mod 360 = 3105 mod 360 = 225.
        QCOMPARE(Avatar::hue("ab"), 225.0 / 360.0);
        Avatar first("0123456789abcdef", "Ann", 34);
        Avatar second("0123456789abcdef", "Someone Else", 34);
        QCOMPARE(first.hue(), second.hue());
        QVERIFY(first.hue() != Avatar::hue("fedcba9876543210"));
    }

    // The local file does not exist, so the icon falls back to the remote address. The download is
    // asynchronous, hence QTRY. A red pixel at (4, 4) proves that the picture came from the
    // server.
    void appIconFallsBackFromAnUnreadableFileToTheRemoteIcon() {
        const std::string remote = store.addFile("icon.png", pngBytes(Qt::red));
        AppIcon icon({.file = QUrl::fromLocalFile("/nonexistent/icon.png"),
                      .remote = url(remote),
                      .name = "game",
                      .color = std::nullopt},
                     64);
        QTRY_VERIFY(!icon.picture().isNull());
        QCOMPARE(icon.picture().pixelColor(4, 4), QColor(Qt::red));
    }

    // The local picture's pixels are never filled: only that it can be read matters. After the
    // picture appears, a 50 ms wait gives any stray fetch time to reach the server before the test
    // checks that icon2.png was never requested.
    void appIconPrefersAReadableLocalFile() {
        test::TemporaryFolder folder;
        QImage(8, 8, QImage::Format_ARGB32)
            .save(QString::fromStdString((folder / "i.png").string()));
        const std::string remote = store.addFile("icon2.png", pngBytes(Qt::red));
        AppIcon icon(
            {.file = QUrl::fromLocalFile(QString::fromStdString((folder / "i.png").string())),
             .remote = url(remote),
             .name = "game",
             .color = std::nullopt},
            64);
        QTRY_VERIFY(!icon.picture().isNull());
        QTest::qWait(50);
        QVERIFY(store.requests("/files/icon2.png").empty());
    }

    // The local file is missing, and the remote path was never added to the store. After the
    // request arrives and 50 ms pass for its answer to be handled, the picture stays null. The
    // grab samples a point one fifth across and down, where #3A7BD5 (blue 0xD5 over red 0x3A) must
    // show, which proves that the fallback painted the given colour.
    void appIconWithoutAnyPictureDrawsTheInitial() {
        AppIcon icon({.file = QUrl::fromLocalFile("/nonexistent/icon.png"),
                      .remote = url(store.url() + "/files/missing.png"),
                      .name = "zelda",
                      .color = QString("#3A7BD5")},
                     64);
        QTRY_VERIFY(!store.requests("/files/missing.png").empty());
        QTest::qWait(50);
        QVERIFY(icon.picture().isNull());
        QCOMPARE(AppIcon::initial("zelda"), QString("Z"));
        QCOMPARE(AppIcon::initial(""), QString());
        // The fallback paints the app's colour.
        const QImage shot = icon.grab().toImage();
        const QColor middle = shot.pixelColor(shot.width() / 5, shot.height() / 5);
        QVERIFY2(middle.blue() > middle.red(), qPrintable(middle.name()));
    }

    // The cover request fails with status 500. The corner pixel must still be mostly green, which
    // shows that the #00FF00 colour layer under the cover stays drawn.
    void coverArtKeepsItsLayersWhenTheCoverFails() {
        store.addFault("/files/cover.png", test::TestStore::Fault::fail(500));
        CoverArt art({.url = url(store.url() + "/files/cover.png"),
                      .color = QString("#00FF00"),
                      .name = "game",
                      .icon = std::nullopt,
                      .iconFile = std::nullopt,
                      .iconSize = 40});
        art.resize(200, 100);
        QTRY_VERIFY(!store.requests("/files/cover.png").empty());
        QTest::qWait(50);
        QVERIFY(!art.hasCover());
        const QImage shot = art.grab().toImage();
        const QColor corner = shot.pixelColor(2, 2);
        QVERIFY2(corner.green() > 150 && corner.red() < 150, qPrintable(corner.name()));
    }

    // Once the cover has loaded, the centre of the 200×100 widget, at (100, 50), must be the
    // cover's blue and not the green colour layer.
    void coverArtShowsALoadedCover() {
        const std::string cover = store.addFile("cover2.png", pngBytes(Qt::blue));
        CoverArt art({.url = url(cover),
                      .color = QString("#00FF00"),
                      .name = "game",
                      .icon = std::nullopt,
                      .iconFile = std::nullopt,
                      .iconSize = 40});
        art.resize(200, 100);
        QTRY_VERIFY(art.hasCover());
        QTRY_COMPARE(art.grab().toImage().pixelColor(100, 50), QColor(Qt::blue));
    }

    // Each name becomes a row titled by itself, so a failure names the symbol. The list includes
    // the app's own "morvex" symbol.
    void everySymbolTheViewsNameIsDrawnInTheGivenColour_data() {
        QTest::addColumn<QString>("symbol");
        for (const char* name : {"star",
                                 "star.fill",
                                 "gamecontroller",
                                 "gamecontroller.fill",
                                 "square.grid.2x2",
                                 "books.vertical",
                                 "arrow.down.app",
                                 "sdcard",
                                 "sdcard.fill",
                                 "externaldrive.fill",
                                 "doc.text",
                                 "gearshape",
                                 "chevron.up.chevron.down",
                                 "chevron.left",
                                 "checkmark",
                                 "checkmark.circle.fill",
                                 "circle",
                                 "circle.fill",
                                 "largecircle.fill.circle",
                                 "arrow.clockwise",
                                 "ellipsis.circle",
                                 "person.crop.circle",
                                 "person.crop.circle.fill",
                                 "wifi.exclamationmark",
                                 "exclamationmark.triangle",
                                 "exclamationmark.triangle.fill",
                                 "xmark.octagon.fill",
                                 "xmark",
                                 "magnifyingglass",
                                 "play.fill",
                                 "stop.fill",
                                 "square.and.arrow.down",
                                 "morvex"})
            QTest::newRow(name) << QString(name);
    }
    // Only nearly opaque pixels (alpha above 200) are checked, and each must match (200, 40, 10)
    // within 2 per channel. At least 11 of them must exist, so an empty or nearly blank drawing
    // fails.
    void everySymbolTheViewsNameIsDrawnInTheGivenColour() {
        QFETCH(QString, symbol);
        QVERIFY(hasSymbol(symbol));
        const QImage image = symbolPixmap(symbol, 32, QColor(200, 40, 10)).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 200) {
                    ++inked;
                    // Premultiplied edges may round by a unit.
                    QVERIFY2(qAbs(pixel.red() - 200) <= 2 && qAbs(pixel.green() - 40) <= 2 &&
                                 qAbs(pixel.blue() - 10) <= 2,
                             qPrintable(pixel.name()));
                }
            }
        }
        QVERIFY2(inked > 10, "the symbol draws almost nothing");
    }

    // The same QIcon object is asked for a pixmap after each theme change, and its centre pixel
    // follows that palette's WindowText. The icon is therefore coloured when it is drawn, not when
    // it is made. The test also checks that the application style is a proxy over Fusion, and it
    // leaves the light theme applied.
    void paletteIconsFollowTheApplicationPalette() {
        const QIcon icon = symbolIcon("star.fill");
        Theme::apply(ProfileSettings::Appearance::light);
        const QColor lightInk = icon.pixmap(32).toImage().pixelColor(16, 16);
        Theme::apply(ProfileSettings::Appearance::dark);
        const QColor darkInk = icon.pixmap(32).toImage().pixelColor(16, 16);
        QCOMPARE(lightInk.rgb(), Theme::lightPalette().color(QPalette::WindowText).rgb());
        QCOMPARE(darkInk.rgb(), Theme::darkPalette().color(QPalette::WindowText).rgb());
        QVERIFY(isDarkPalette(qApp->palette()));
        Theme::apply(ProfileSettings::Appearance::light);
        QVERIFY(!isDarkPalette(qApp->palette()));
        auto* style = qobject_cast<QProxyStyle*>(qApp->style());
        QVERIFY(style);
        QCOMPARE(style->baseStyle()->name().toLower(), QString("fusion"));
    }

    // A push button leaves room between its text and its border.
    void pushButtonsLeaveRoomAroundTheirText() {
        // The room is the size hint's width minus the text's advance, so it counts both sides
        // together: 24 leaves about 12 on each side. The texts include an ellipsis and CJK
        // characters.
        Theme::apply(ProfileSettings::Appearance::light);
        for (QString text : {"Save", "New Profile…", "新規プロフィール…"}) {
            QPushButton button(text);
            const int room =
                button.sizeHint().width() - button.fontMetrics().horizontalAdvance(text);
            QVERIFY2(room >= 24, qPrintable(QString("%1: %2").arg(text).arg(room)));
        }
    }

    // An unchecked radio button or check box stands out from the window in
    // both appearances, enabled or not.
    void choiceIndicatorsShowOnEitherPalette_data() {
        // Two appearances × two button kinds × enabled or not make 8 rows. The appearance is
        // stored as an int and cast back in the test.
        QTest::addColumn<int>("appearance");
        QTest::addColumn<bool>("radio");
        QTest::addColumn<bool>("enabled");
        for (auto [appearance, name] : {std::pair{ProfileSettings::Appearance::light, "light"},
                                        std::pair{ProfileSettings::Appearance::dark, "dark"}}) {
            for (bool radio : {true, false}) {
                for (bool enabled : {true, false})
                    QTest::addRow("%s %s%s", name, radio ? "radio" : "check box",
                                  enabled ? "" : " disabled")
                        << int(appearance) << radio << enabled;
            }
        }
    }

    // Only a leading square is scanned, with a side equal to the smaller of the picture's height
    // and width, where the indicator sits. The score is the largest lightness difference from the
    // palette's Window colour. An enabled button must reach 45 and a disabled one 30. The light
    // appearance is applied again afterwards.
    void choiceIndicatorsShowOnEitherPalette() {
        QFETCH(int, appearance);
        QFETCH(bool, radio);
        QFETCH(bool, enabled);
        Theme::apply(ProfileSettings::Appearance(appearance));
        std::unique_ptr<QAbstractButton> button;
        if (radio)
            button = std::make_unique<QRadioButton>("Local file");
        else
            button = std::make_unique<QCheckBox>("Local file");
        button->setEnabled(enabled);
        button->adjustSize();
        const QImage picture = button->grab().toImage();
        const QColor window = qApp->palette().color(QPalette::Window);
        // The indicator sits at the leading end; its most distinct pixel
        // shows how well its outline stands out.
        int contrast = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < std::min(picture.height(), picture.width()); ++x)
                contrast = std::max(
                    contrast, std::abs(picture.pixelColor(x, y).lightness() - window.lightness()));
        }
        QVERIFY2(contrast >= (enabled ? 45 : 30), qPrintable(QString::number(contrast)));
        Theme::apply(ProfileSettings::Appearance::light);
    }

    // Without a callback the header makes no push button at all. With one, a single click calls it
    // exactly once, and the button shows the given label unchanged.
    void shelfHeaderShowsTheLinkOnlyWithAnAction() {
        ShelfHeader plain("Games", "See All", nullptr);
        QVERIFY(!plain.seeAllButton());
        QVERIFY(!plain.findChild<QPushButton*>());
        int opened = 0;
        ShelfHeader linked("Games", "すべて表示", [&] { ++opened; });
        QVERIFY(linked.seeAllButton());
        QCOMPARE(linked.seeAllButton()->text(), QString("すべて表示"));
        QTest::mouseClick(linked.seeAllButton(), Qt::LeftButton);
        QCOMPARE(opened, 1);
    }

    // The subtitle label exists either way but is visible only when a subtitle was given.
    // setContent places the widget inside the page scroll, which then returns it from content().
    void pageScrollShowsTheSubtitleOnlyWhenGiven() {
        PageScroll plain("Library");
        plain.show();
        QVERIFY(plain.titleLabel()->isVisible());
        QVERIFY(!plain.subtitleLabel()->isVisible());
        PageScroll withSubtitle("Library", QString("3 apps"));
        withSubtitle.show();
        QVERIFY(withSubtitle.subtitleLabel()->isVisible());
        QCOMPARE(withSubtitle.subtitleLabel()->text(), QString("3 apps"));
        auto* content = new QLabel("content");
        withSubtitle.setContent(content);
        QCOMPARE(withSubtitle.content(), content);
        QVERIFY(withSubtitle.isAncestorOf(content));
    }

    // The action button must start below the bottom of the message label, and the message is at
    // most 380 wide. Without an action, no push button is created.
    void emptyStateShowsItsActionBelowTheMessage() {
        auto* action = new QPushButton("Try Again");
        EmptyState state("wifi.exclamationmark", "The Store cannot be reached", "Offline", action);
        state.resize(600, 400);
        state.show();
        QVERIFY(QTest::qWaitForWindowExposed(&state));
        QVERIFY(state.isAncestorOf(action));
        QVERIFY(action->geometry().top() > state.messageLabel()->geometry().bottom());
        QVERIFY(state.messageLabel()->width() <= 380);
        EmptyState bare("magnifyingglass", "Nothing found", "Try other words");
        QVERIFY(!bare.findChild<QPushButton*>());
    }

    // The column count is the largest n with n·100 + (n−1)·10 ≤ width, but never less than 1. At
    // 210, two columns fit (200 + 10). At 209 they do not. At 540, exactly 5 fit (500 + 40). At
    // 50, one column remains.
    void adaptiveGridFitsEqualColumns_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // Items at least 100 wide with 10 between them.
        QTest::newRow("narrower than one item") << 50 << 1;
        QTest::newRow("exactly one") << 100 << 1;
        QTest::newRow("just under two") << 209 << 1;
        QTest::newRow("exactly two") << 210 << 2;
        QTest::newRow("five") << 540 << 5;
    }
    // Seven items of height 30 fill ceil(7 / columns) rows, with 10 between rows. With 2 columns
    // that makes 4 rows, 4·30 + 3·10 = 150. All items share one width, and the second item sits
    // one width plus the 10 gap to the right. items[columns % 7] is the first item of the second
    // row, at y = 30 + 10 = 40.
    void adaptiveGridFitsEqualColumns() {
        QFETCH(int, width);
        QFETCH(int, columns);
        QWidget host;
        auto* grid = new AdaptiveGridLayout(100, 10, &host);
        QList<QWidget*> items;
        for (int i = 0; i < 7; ++i) {
            auto* item = new QWidget;
            item->setMinimumHeight(30);
            grid->addWidget(item);
            items << item;
        }
        QCOMPARE(grid->columnsFor(width), columns);
        grid->setGeometry(QRect(0, 0, width, grid->heightForWidth(width)));
        const int rows = (7 + columns - 1) / columns;
        QCOMPARE(grid->heightForWidth(width), rows * 30 + (rows - 1) * 10);
        for (QWidget* item : items)
            QCOMPARE(item->width(), items.first()->width());
        if (columns > 1)
            QCOMPARE(items[1]->x(), items[0]->width() + 10);
        QCOMPARE(items[columns % 7]->y(), columns < 7 ? 40 : 0);
    }

    // Answers are queued before the calls and consumed in order: the file choice goes to
    // chooseFile and the index to ask. An answered ask returns no box. Its callback can run later,
    // hence QTRY. Both titles are recorded in asked(), in call order.
    void queuedAnswersStandInForDialogs() {
        Dialogs::clear();
        QWidget window;
        Dialogs::answerNextFileChoice(QString("/tmp/a.mvx"));
        Dialogs::answerNextQuestion(1);
        std::optional<QString> chosen;
        int pressed = -1;
        Dialogs::chooseFile(&window, "Choose", packageContentType().nameFilters,
                            [&](std::optional<QString> file) { chosen = file; });
        QMessageBox* box = Dialogs::ask(
            &window, "Delete?", "Really",
            {{"Cancel", QMessageBox::RejectRole}, {"Delete", QMessageBox::DestructiveRole}},
            [&](int index) { pressed = index; });
        QVERIFY(!box);
        QTRY_COMPARE(pressed, 1);
        QCOMPARE(chosen, std::optional<QString>("/tmp/a.mvx"));
        QCOMPARE(Dialogs::asked(), QStringList({"Choose", "Delete?"}));
    }

    // With nothing queued, a real message box opens as the only QMessageBox child of the window.
    // Escape picks the reject-role button, which is index 1 here even though it is listed after
    // Delete.
    void anUnansweredAlertOpensAndEscapePicksItsCancelButton() {
        Dialogs::clear();
        QWidget window;
        window.show();
        int pressed = -1;
        QMessageBox* box = Dialogs::ask(
            &window, "Delete?", "Really",
            {{"Delete", QMessageBox::DestructiveRole}, {"Cancel", QMessageBox::RejectRole}},
            [&](int index) { pressed = index; });
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(window.findChildren<QMessageBox*>().size(), 1);
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_COMPARE(pressed, 1);
    }

    // Lift::apply installs a LiftShadow as the card's graphics effect. An enter event sets
    // hovering at once, while the scale animates to 1.012 (hence QTRY), and the shadow's blur and
    // downward offset grow with it. Leave returns the scale to 1.0 and the blur to its resting
    // value.
    void liftRaisesTheShadowWhileHoveredAndLowersItAfter() {
        QWidget card;
        Lift* lift = Lift::apply(&card);
        auto* shadow = qobject_cast<LiftShadow*>(card.graphicsEffect());
        QVERIFY(shadow);
        const qreal restingBlur = shadow->blurRadius();
        QCOMPARE(lift->scale(), 1.0);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&card, &enter);
        QVERIFY(lift->hovering());
        QTRY_COMPARE(lift->scale(), 1.012);
        QVERIFY(shadow->blurRadius() > restingBlur);
        QVERIFY(shadow->offset().y() > 4);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&card, &leave);
        QVERIFY(!lift->hovering());
        QTRY_COMPARE(lift->scale(), 1.0);
        QCOMPARE(shadow->blurRadius(), restingBlur);
    }

    // The chooser gets exactly two filters: the .mvx filter first, then a filter that includes
    // *.zip. Either MIME name is accepted.
    void packageFilesComeFirstInTheChooser() {
        const auto& type = packageContentType();
        QCOMPARE(type.nameFilters.size(), 2);
        QVERIFY(type.nameFilters[0].endsWith("(*.mvx)"));
        QVERIFY(type.nameFilters[1].contains("*.zip"));
        QVERIFY(type.mimeName == "application/x-morvex-package" ||
                type.mimeName == "application/zip");
    }
};

QTEST_MAIN(SharedViewsTests)
#include "SharedViewsTests.moc"
