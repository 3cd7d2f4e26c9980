#include "MorvexUI/App/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"
#include "MorvexUI/Store/UpdatesView.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/StoreFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

using namespace morvex;
using namespace morvex::test;

// The Updates page over the real models and apps installed from a catalogue
// on the test Store.
class UpdatesViewTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<StoreFixture> fixture;
    std::unique_ptr<AppModel> app;
    std::unique_ptr<UpdatesView> view;

    std::vector<std::string> slugs{"star-miner", "lantern-run", "tidepool"};

    void startWithInstalled(std::size_t count) {
        app = fixture->makeModel();
        QVERIFY(waitIdle(*app));
        for (std::size_t i = 0; i < count; ++i) {
            bool done = false;
            app->storeModel()->install(fixture->summary(slugs[i]), [&] { done = true; });
            QVERIFY(waitFor([&] { return done; }, std::chrono::seconds(60)));
        }
        QVERIFY(waitIdle(*app));
        QCOMPARE(app->apps().size(), count);
    }

    void refresh() {
        bool done = false;
        app->refreshUpdates([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
    }

    std::string installedVersion(const std::string& slug) {
        std::string id = fixture->summary(slug).appID;
        for (const InstalledApp& each : app->apps()) {
            if (each.manifest.id == id) {
                return each.manifest.version;
            }
        }
        return {};
    }

    QList<QWidget*> rows() {
        QList<QWidget*> shown;
        for (QWidget* row : view->findChildren<QWidget*>("updateRow")) {
            if (row->isVisibleTo(view.get())) {
                shown << row;
            }
        }
        return shown;
    }

    // The button of that name on the page as it stands now.
    QPushButton* button(const char* name) {
        for (QPushButton* each : view->findChildren<QPushButton*>(name)) {
            if (each->isVisible()) {
                return each;
            }
        }
        return nullptr;
    }

private slots:
    void init() {
        fixture = std::make_unique<StoreFixture>();
        fixture->fillDemo();
    }

    void cleanup() {
        view.reset();
        if (app) {
            waitIdle(*app);
        }
        app.reset();
        fixture.reset();
    }

    void updateAllGoesOnPastAFailure() {
        startWithInstalled(3);
        for (const std::string& slug : slugs) {
            fixture->publishVersion(slug, "9.0.0");
        }
        fixture->breakPackage("lantern-run");
        view = std::make_unique<UpdatesView>(*app);
        view->resize(1000, 800);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(waitIdle(*app));
        QTRY_COMPARE_WITH_TIMEOUT(rows().size(), qsizetype(3), 20000);
        QStringList versions;
        for (QLabel* label : view->findChildren<QLabel*>("updateVersions")) {
            versions << label->text();
        }
        versions.sort();
        QCOMPARE(versions, (QStringList{"0.9.1 → 9.0.0", "1.4.2 → 9.0.0", "2.0.0 → 9.0.0"}));

        QTRY_VERIFY(button("updateAll"));
        QTest::mouseClick(button("updateAll"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(installedVersion("tidepool"), std::string("9.0.0"), 60000);
        QCOMPARE(installedVersion("star-miner"), std::string("9.0.0"));
        QCOMPARE(installedVersion("lantern-run"), std::string("2.0.0"));
        QVERIFY(app->notice());
        // The failed one stays listed, alone, so without Update All.
        QTRY_COMPARE(rows().size(), qsizetype(1));
        QCOMPARE(rows()[0]->property("appID").toString(),
                 QString::fromStdString(fixture->summary("lantern-run").appID));
        QVERIFY(!button("updateAll"));
        QVERIFY(button("updateApp"));
    }

    void oneUpdateAndNone() {
        startWithInstalled(2);
        view = std::make_unique<UpdatesView>(*app);
        view->resize(1000, 800);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(waitIdle(*app));
        auto* empty = view->findChild<QLabel*>("updatesEmpty");
        QTRY_VERIFY(view->findChild<QLabel*>("updatesEmpty"));
        empty = view->findChild<QLabel*>("updatesEmpty");
        QCOMPARE(empty->text(), QString("Everything from the Store is up to date."));

        fixture->publishVersion("star-miner", "2.0.0");
        refresh();
        QTRY_COMPARE(rows().size(), qsizetype(1));
        QVERIFY(!button("updateAll"));
        QTRY_VERIFY(button("updateApp"));
        QTest::mouseClick(button("updateApp"), Qt::LeftButton);
        // While it runs the row shows progress in place of its button.
        QTRY_VERIFY(view->findChild<QWidget*>("updateBusy") || rows().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(installedVersion("star-miner"), std::string("2.0.0"), 60000);
        QTRY_VERIFY(rows().isEmpty());
        QVERIFY(!app->notice());
    }
};

QTEST_MAIN(UpdatesViewTests)
#include "UpdatesViewTests.moc"
