#include "MorvexCore/Store/StoreUpdateStatus.h"
#include "MorvexUI/App/Navigation.h"
#include "MorvexUI/App/RootView.h"
#include "MorvexUI/App/UpdatePrompt.h"
#include "MorvexUI/Base/Notice.h"
#include "MorvexUI/Common/Dialogs.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Flash/FlashView.h"
#include "MorvexUI/Flash/WriteConfirmationDialog.h"
#include "MorvexUI/Library/LibraryListModel.h"
#include "MorvexUI/Library/LibraryView.h"
#include "MorvexUI/Logs/LogsView.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/ClampedLabel.h"
#include "MorvexUI/Store/DiscoverView.h"
#include "MorvexUI/Store/ShelfPage.h"
#include "MorvexUI/Store/StoreDetailView.h"
#include "MorvexUI/Store/StoreModel.h"
#include "MorvexUI/Store/UpdatesView.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/StoreFixture.h"
#include "tests/ui/support/UpdateBench.h"

#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <fcntl.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/inotify.h>
#include <unistd.h>

using namespace morvex;
using namespace morvex::test;

namespace {

// Tells whether anything opened or read a file since the watch began.
class FileWatch {
public:
    explicit FileWatch(const std::filesystem::path& file)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS) < 0)
            qFatal("cannot watch %s", file.c_str());
    }
    ~FileWatch() { ::close(fd_); }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    bool touched() {
        char events[4096];
        while (::read(fd_, events, sizeof events) > 0)
            touched_ = true;
        return touched_;
    }

private:
    int fd_;
    bool touched_ = false;
};

// Texts that mean something as markup. "%1" stands for the path of a
// picture planted beside the test: a label that takes the text for rich text
// opens it.
void addHostileRows() {
    QTest::addColumn<QString>("hostile");
    QTest::newRow("image") << QString("<img src=\"%1\">");
    QTest::newRow("image inside a name") << QString("Star <img src=\"file://%1\"> Miner");
    QTest::newRow("file link") << QString("<a href=\"file:///etc/passwd\">x</a>");
    QTest::newRow("bold") << QString("<b>bold</b>");
    QTest::newRow("entities") << QString("&amp; &lt;");
    QTest::newRow("long line") << QString("<b>long</b> ").repeated(150).trimmed();
    QTest::newRow("long word") << "<b>" + QString("W").repeated(2000) + "</b>";
}

// A Store and a model on a fresh data root, with a picture planted in it and
// watched from before the model starts.
struct Bench : StoreFixture {
    Bench() {
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        picture.save(QString::fromStdString(planted.string()), "PNG");
        watch = std::make_unique<FileWatch>(planted);
        Dialogs::clear();
    }
    ~Bench() {
        windows.clear();
        if (model)
            waitIdle(*model);
        killRunningApps();
        model.reset();
        Dialogs::clear();
    }

    // The row's text, naming the planted picture.
    QString text(const QString& hostile) const {
        return hostile.contains("%1") ? hostile.arg(QString::fromStdString(planted.string()))
                                      : hostile;
    }

    AppModel& start() {
        model = makeModel();
        waitIdle(*model);
        return *model;
    }

    template <class View> View& show(std::unique_ptr<View> view, QSize size = {1200, 900}) {
        View& shown = *view;
        shown.resize(size);
        shown.show();
        if (!QTest::qWaitForWindowExposed(&shown))
            qWarning("the view was not exposed");
        windows.push_back(std::move(view));
        return shown;
    }

    std::filesystem::path planted = folder / "planted.png";
    std::unique_ptr<FileWatch> watch;
    std::unique_ptr<AppModel> model;
    std::vector<std::unique_ptr<QWidget>> windows;
};

StoreFixture::Item storeItem(const std::string& slug, const QString& name,
                             const QString& description = QString()) {
    StoreFixture::Item item;
    item.slug = slug;
    item.name = name.toStdString();
    item.description = description.toStdString();
    return item;
}

StoreFixture::Section section(const std::string& id, const QString& title,
                              std::vector<std::string> slugs) {
    StoreFixture::Section made;
    made.id = id;
    made.title = title.toStdString();
    made.slugs = std::move(slugs);
    return made;
}

QString fullText(QLabel* label) {
    if (auto* clamped = qobject_cast<ClampedLabel*>(label))
        return clamped->fullText();
    return label->text();
}

bool showsText(QWidget* window, const QString& text) {
    for (QLabel* label : window->findChildren<QLabel*>())
        if (fullText(label).contains(text))
            return true;
    for (QPlainTextEdit* edit : window->findChildren<QPlainTextEdit*>())
        if (edit->toPlainText().contains(text))
            return true;
    return false;
}

// Waits until a label (or a text view) of the window shows the text, draws
// the window with all it holds (dialogs included), then checks that every
// label in it takes its text as written and follows no link, and that
// nothing opened the planted picture.
void expectShownAsWritten(Bench& bench, QWidget* window, const QString& text) {
    QVERIFY2(waitFor([&] { return showsText(window, text); }),
             qPrintable("not shown as written: " + text.left(80)));
    (void)window->grab();
    for (QDialog* dialog : window->findChildren<QDialog*>())
        (void)dialog->grab();
    QStringList marked;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->textFormat() != Qt::PlainText || label->openExternalLinks())
            marked << label->metaObject()->className() + QString(" ") + label->objectName() + ": " +
                          label->text().left(60);
    }
    QVERIFY2(!bench.watch->touched(), "the planted picture was opened");
    QVERIFY2(marked.isEmpty(), qPrintable("labels that read markup: " + marked.join("; ")));
}

} // namespace

// Text from packages, the Store, the log and errors is shown as written in
// every kind of view: markup in it is neither drawn nor followed, and it
// opens no file.
class PlainTextTests : public QObject {
    Q_OBJECT

private slots:
    void toolTipsShowTheTextAsWritten_data() { addHostileRows(); }
    void toolTipsShowTheTextAsWritten() {
        QFETCH(QString, hostile);
        const QString text =
            hostile.contains("%1") ? hostile.arg("/nonexistent/planted.png") : hostile;
        const QString tip = plainToolTip(text);
        // A tool tip is rich text when it looks like markup; ours always is,
        // and it reads back as the text with no picture or link in it.
        QVERIFY(Qt::mightBeRichText(tip));
        QTextDocument document;
        document.setHtml(tip);
        QCOMPARE(document.toPlainText(), text);
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                QVERIFY(!fragment.fragment().charFormat().isImageFormat());
                QVERIFY(!fragment.fragment().charFormat().isAnchor());
            }
        }
        QCOMPARE(plainToolTip(QString()), QString());
    }

    void menuTextsShowAmpersandsAsWritten() {
        QCOMPARE(plainActionText("Tom & Jerry &&"), QString("Tom && Jerry &&&&"));
    }

    // A package's manifest name on the Library page and in its uninstall
    // question.
    void libraryShowsAPackageNameAsWritten_data() { addHostileRows(); }
    void libraryShowsAPackageNameAsWritten() {
        QFETCH(QString, hostile);
        Bench bench;
        const QString text = bench.text(hostile);
        const InstalledApp installed =
            bench.installDirectly(bench.writeApp("io.test.hostile", text.toStdString()));
        bench.start();
        auto& view = bench.show(std::make_unique<LibraryView>(*bench.model));
        QTRY_COMPARE(view.rows()->rowCount(), 1);
        view.askUninstall(installed);
        QTRY_VERIFY(view.findChild<QMessageBox*>());
        expectShownAsWritten(bench, &view, text);
    }

    // Store names, descriptions and shelf titles on Discover and the Games page.
    void storeCardsAndShelvesShowStoreTextsAsWritten_data() { addHostileRows(); }
    void storeCardsAndShelvesShowStoreTextsAsWritten() {
        QFETCH(QString, hostile);
        Bench bench;
        const QString text = bench.text(hostile);
        bench.add(storeItem("hostile", text, text));
        bench.add(storeItem("plain", "Plain", text));
        bench.add(storeItem("other", "Other"));
        bench.setFeatured({"hostile"}, {section("new", text, {"plain", "other"}),
                                        section("games", text, {"hostile"})});
        bench.start();
        auto& discover = bench.show(std::make_unique<DiscoverView>(*bench.model));
        QTRY_VERIFY_WITH_TIMEOUT(discover.findChild<QWidget*>("discoverPage"), 20000);
        expectShownAsWritten(bench, &discover, text);
        if (QTest::currentTestFailed())
            return;
        auto& games =
            bench.show(std::make_unique<ShelfPage>(*bench.model, StoreModel::Shelf::games));
        QTRY_VERIFY_WITH_TIMEOUT(bench.model->storeModel()->hasShelf(StoreModel::Shelf::games),
                                 20000);
        expectShownAsWritten(bench, &games, text);
    }

    // The detail page: name, description, developer, licence and controls from the Store, and a
    // failure message the Store sent.
    void detailPageShowsStoreTextsAsWritten_data() { addHostileRows(); }
    void detailPageShowsStoreTextsAsWritten() {
        QFETCH(QString, hostile);
        Bench bench;
        const QString text = bench.text(hostile);
        const std::string raw = text.toStdString();
        StoreFixture::Item hostileItem = storeItem("hostile", text, text);
        hostileItem.developer = raw;
        hostileItem.controls = {{"a", raw}};
        hostileItem.license = raw;
        const StoreSummary item = bench.add(hostileItem);
        const StoreSummary broken = bench.add(storeItem("broken", "Broken"));
        const nlohmann::json failure = {{"error", {{"code", "bad"}, {"message", raw}}}};
        bench.store.answer("GET", "/api/v1/morvexes/" + broken.repo,
                           TestStore::Reply(500, failure.dump()));
        AppModel& model = bench.start();

        auto& page = bench.show(std::make_unique<StoreDetailView>(model, item));
        QTRY_VERIFY_WITH_TIMEOUT(model.storeModel()->details().count(item.repo), 20000);
        expectShownAsWritten(bench, &page, text);
        if (QTest::currentTestFailed())
            return;
        auto& failed = bench.show(std::make_unique<StoreDetailView>(model, broken));
        QTRY_VERIFY_WITH_TIMEOUT(model.storeModel()->detailErrors().count(broken.repo), 20000);
        expectShownAsWritten(bench, &failed, text);
    }

    // An update row: the app's name; the OS card: the release tag.
    void updatesPageShowsNamesAsWritten_data() { addHostileRows(); }
    void updatesPageShowsNamesAsWritten() {
        QFETCH(QString, hostile);
        Bench bench;
        const QString text = bench.text(hostile);
        bench.osRelease->tag = text.toStdString();
        const StoreSummary item = bench.add(storeItem("hostile", text));
        AppModel& model = bench.start();
        bool done = false;
        model.storeModel()->install(item, [&] { done = true; });
        QVERIFY(waitFor([&] { return done; }, std::chrono::seconds(60)));
        QCOMPARE(model.apps().size(), std::size_t(1));
        bench.publishVersion("hostile", "2.0.0");

        auto& view = bench.show(std::make_unique<UpdatesView>(model));
        bool checked = false;
        model.flashModel().checkRelease([&] { checked = true; });
        QVERIFY(waitFor([&] { return checked; }));
        QTRY_VERIFY_WITH_TIMEOUT(view.findChild<QWidget*>("updateRow"), 20000);
        expectShownAsWritten(bench, &view, text);
    }

    // The launcher-update prompt with the release's notes.
    void updatePromptShowsReleaseNotesAsWritten_data() { addHostileRows(); }
    void updatePromptShowsReleaseNotesAsWritten() {
        QFETCH(QString, hostile);
        Bench bench;
        const QString text = bench.text(hostile);
        AppModel& model = bench.start();
        auto& prompt = bench.show(std::make_unique<UpdatePrompt>(
            model, UpdateBench::release("1.4.0", {{"en", text.toStdString()}})));
        expectShownAsWritten(bench, &prompt, text);
    }

    // A notice over the main window: its title and message.
    void noticesShowTheirTextsAsWritten_data() { addHostileRows(); }
    void noticesShowTheirTextsAsWritten() {
        QFETCH(QString, hostile);
        Bench bench;
        const QString text = bench.text(hostile);
        AppModel& model = bench.start();
        auto& window = bench.show(std::make_unique<RootView>(model));
        model.setNotice(Notice::make("Cannot install " + text, text));
        QTRY_VERIFY(window.noticeAlert());
        QMessageBox* alert = window.noticeAlert();
        QCOMPARE(alert->text(), "Cannot install " + text);
        QCOMPARE(alert->informativeText(), text);
        expectShownAsWritten(bench, &window, text);
    }

    // A line of the launcher log on the Logs page.
    void logsShowTheLogAsWritten_data() { addHostileRows(); }
    void logsShowTheLogAsWritten() {
        QFETCH(QString, hostile);
        Bench bench;
        const QString text = bench.text(hostile);
        AppModel& model = bench.start();
        auto& view = bench.show(std::make_unique<LogsView>(model));
        model.log().log(text);
        QTRY_VERIFY(view.logText()->toPlainText().contains(text));
        expectShownAsWritten(bench, &view, text);
    }

    // The Flash page: the release tag, and a failed release check's message.
    void flashPageShowsReleaseTextsAsWritten_data() { addHostileRows(); }
    void flashPageShowsReleaseTextsAsWritten() {
        QFETCH(QString, hostile);
        Bench bench;
        const QString text = bench.text(hostile);
        bench.osRelease->tag = text.toStdString();
        AppModel& model = bench.start();
        auto& view = bench.show(std::make_unique<FlashView>(model));
        bool checked = false;
        model.flashModel().checkRelease([&] { checked = true; });
        QVERIFY(waitFor([&] { return checked; }));
        expectShownAsWritten(bench, &view, text);
    }

    // Every page of the main window makes its labels plain, whatever they
    // show: a label made without the helper is found here.
    void everyPageOfTheWindowHasOnlyPlainLabels() {
        Bench bench;
        bench.fillDemo();
        AppModel& model = bench.start();
        auto& window = bench.show(std::make_unique<RootView>(model));
        for (Page page : {Page::discover, Page::games, Page::apps, Page::library, Page::updates,
                          Page::flash, Page::logs, Page::settings}) {
            goToPage(model, page);
            QVERIFY(waitIdle(model));
            (void)window.grab();
            for (QLabel* label : window.findChildren<QLabel*>()) {
                QVERIFY2(label->textFormat() == Qt::PlainText && !label->openExternalLinks(),
                         qPrintable(QString("%1 on page %2: %3")
                                        .arg(label->metaObject()->className())
                                        .arg(int(page))
                                        .arg(label->text().left(60))));
            }
        }
    }
};

QTEST_MAIN(PlainTextTests)
#include "PlainTextTests.moc"
