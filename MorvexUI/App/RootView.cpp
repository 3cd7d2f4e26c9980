#include "MorvexUI/App/RootView.h"

#include "MorvexUI/App/MorvexCommands.h"
#include "MorvexUI/App/Pages.h"
#include "MorvexUI/App/Sidebar.h"
#include "MorvexUI/App/UpdatePrompt.h"
#include "MorvexUI/Common/Dialogs.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PackageContentType.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"
#include "MorvexUI/Update/UpdateModel.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>

namespace morvex {
namespace {

// A hairline between the sidebar and the page instead of a grip.
class SplitHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Mid));
    }
};

class Split : public QSplitter {
public:
    Split() : QSplitter(Qt::Horizontal) { setHandleWidth(1); }

protected:
    QSplitterHandle* createHandle() override { return new SplitHandle(orientation(), this); }
};

} // namespace

RootView::RootView(AppModel& app, QWidget* parent) : QMainWindow(parent), app_(app) {
    setObjectName("mainWindow");
    setWindowTitle("Morvex");
    setWindowIcon(programIcon());
    setMinimumSize(minimumWindowSize);
    resize(defaultWindowSize);

    auto* toolbar = addToolBar("Toolbar");
    toolbar_ = toolbar;
    toolbar->setObjectName("toolbar");
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->toggleViewAction()->setVisible(false);
    toolbar->setIconSize(QSize(18, 18));
    // A page's own items ("Reload", "Check for Updates") read as buttons.
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back_ = new QToolButton;
    back_->setObjectName("backButton");
    back_->setIcon(symbolIcon("chevron.left"));
    back_->setAutoRaise(true);
    back_->setShortcut(QKeySequence::Back);
    backAction_ = toolbar->addWidget(back_);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    search_ = new QLineEdit;
    search_->setObjectName("storeSearch");
    search_->setClearButtonEnabled(true);
    search_->addAction(symbolIcon("magnifyingglass"), QLineEdit::LeadingPosition);
    search_->setFixedWidth(260);
    // As high as a page's labelled item, so the toolbar keeps its height
    // whether the page shown has one or not.
    QToolButton probe;
    probe.setAutoRaise(true);
    probe.setIconSize(toolbar->iconSize());
    probe.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    probe.setIcon(symbolIcon("arrow.clockwise"));
    probe.setText("Reload");
    search_->setMinimumHeight(probe.sizeHint().height());
    searchAction_ = toolbar->addWidget(search_);

    auto* split = new Split;
    split->setObjectName("split");
    split->setChildrenCollapsible(false);
    sidebar_ = new Sidebar(app);
    stack_ = new QStackedWidget;
    stack_->setObjectName("pageStack");
    split->addWidget(sidebar_);
    split->addWidget(stack_);
    split->setStretchFactor(1, 1);
    split->setSizes({230, defaultWindowSize.width() - 230});
    setCentralWidget(split);

    commands_ = new MorvexCommands(app, *this);

    connect(stack_, &QStackedWidget::currentChanged, this, &RootView::showPageToolbarItems);
    connect(back_, &QToolButton::clicked, this, [this] {
        if (store_ && !store_->path().empty()) {
            auto path = store_->path();
            path.pop_back();
            store_->setPath(std::move(path));
        }
    });
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (store_)
            store_->setQuery(text);
    });
    connect(&app, &AppModel::sectionChanged, this, &RootView::showRootPage);
    connect(&app, &AppModel::appUpdatesChanged, sidebar_, &Sidebar::refresh);
    connect(app.updateModel(), &UpdateModel::stateChanged, sidebar_, &Sidebar::refresh);
    connect(&app, &AppModel::noticeChanged, this, &RootView::showNotice);
    connect(&app, &AppModel::requestImportChanged, this, &RootView::openChooser);
    connect(&app, &AppModel::storeModelChanged, this, &RootView::connectStore);
    // A change of language or profile re-renders every text of the window.
    connect(&app, &AppModel::settingsChanged, this, [this] {
        if (app_.localizer() != shownLanguage_)
            retranslate();
    });

    connectStore();
    retranslate();
    showNotice();
    UpdatePrompt::follow(*this, app);
    // The keyboard starts in the page list.
    sidebar_->list()->setFocus();
}

RootView::~RootView() = default;

QWidget* RootView::currentPage() const {
    return stack_->currentWidget();
}

void RootView::connectStore() {
    for (auto& connection : storeConnections_)
        disconnect(connection);
    store_ = app_.storeModel();
    if (store_) {
        storeConnections_[0] = connect(store_, &StoreModel::queryChanged, this, [this] {
            if (search_->text() != store_->query())
                search_->setText(store_->query());
            showRootPage();
        });
        storeConnections_[1] =
            connect(store_, &StoreModel::pathChanged, this, &RootView::syncDetailPages);
        search_->setText(store_->query());
    }
    showRootPage();
    syncDetailPages();
}

void RootView::retranslate() {
    const Localizer l = app_.localizer();
    shownLanguage_ = l;
    setLocale(l.locale());
    QLocale::setDefault(l.locale());
    search_->setPlaceholderText(l.text("Search", "搜索", "検索", "搜尋"));
    search_->setAccessibleName(l.text("Search the Store", "搜索商店", "ストアを検索", "搜尋商店"));
    back_->setToolTip(l.text("Back", "返回", "戻る", "返回"));
    back_->setAccessibleName(back_->toolTip());
    commands_->retranslate();
    sidebar_->retranslate();
    // Pages are rebuilt so that every text shows in the new language.
    rootSection_.reset();
    showRootPage();
    for (auto& [repo, page] : details_)
        delete page.data();
    details_.clear();
    syncDetailPages();
}

void RootView::showRootPage() {
    const bool searching = store_ && store_->isSearching();
    const Page section = app_.section();
    sidebar_->refresh();
    if (rootPage_ && rootSearching_ == searching && (searching || rootSection_ == section))
        return;
    QWidget* page = searching ? Pages::makeSearchResults(app_) : Pages::make(app_, section);
    rootSearching_ = searching;
    rootSection_ = section;
    if (rootPage_) {
        stack_->removeWidget(rootPage_);
        rootPage_->deleteLater();
    }
    rootPage_ = page;
    stack_->insertWidget(0, page);
    if (details_.empty())
        stack_->setCurrentWidget(page);
}

void RootView::syncDetailPages() {
    const std::vector<StoreSummary> path = store_ ? store_->path() : std::vector<StoreSummary>{};
    // Keep the pages that still stand at their place in the path; close the rest.
    std::size_t kept = 0;
    while (kept < details_.size() && kept < path.size() && details_[kept].second &&
           details_[kept].first == path[kept].repo)
        ++kept;
    while (details_.size() > kept) {
        if (QWidget* page = details_.back().second) {
            stack_->removeWidget(page);
            page->deleteLater();
        }
        details_.pop_back();
    }
    for (std::size_t i = kept; i < path.size(); ++i) {
        QWidget* page = Pages::makeStoreDetail(app_, path[i]);
        stack_->addWidget(page);
        details_.emplace_back(path[i].repo, page);
    }
    stack_->setCurrentWidget(details_.empty() ? rootPage_.data() : details_.back().second.data());
    backAction_->setVisible(!details_.empty());
}

void RootView::showPageToolbarItems() {
    for (const QPointer<QAction>& item : pageItems_) {
        if (item)
            toolbar_->removeAction(item);
    }
    pageItems_.clear();
    QWidget* page = currentPage();
    if (!page)
        return;
    QWidget* before = back_;
    for (QAction* item : page->actions()) {
        // In the window's toolbar the item's shortcut works wherever the
        // keyboard is in the window, while its page shows.
        item->setShortcutContext(Qt::WindowShortcut);
        toolbar_->insertAction(searchAction_, item);
        pageItems_.emplace_back(item);
        // The toolbar makes its buttons without a Tab stop; an item without
        // a shortcut could not be reached from the keyboard at all. Tab takes
        // them in the order they stand, before the search field.
        if (QWidget* button = toolbar_->widgetForAction(item)) {
            button->setFocusPolicy(Qt::TabFocus);
            QWidget::setTabOrder(before, button);
            before = button;
        }
    }
}

void RootView::showNotice() {
    const std::optional<Notice>& notice = app_.notice();
    if (!notice) {
        if (alert_)
            alert_->close();
        return;
    }
    if (alert_ && alertNotice_ == notice->id)
        return;
    // A new notice takes the place of the one shown.
    if (alert_) {
        QMessageBox* old = alert_;
        alert_ = nullptr;
        old->close();
    }
    alertNotice_ = notice->id;
    const QString ok = app_.text({"OK", "好", "OK", "好"});
    const QUuid id = notice->id;
    alert_ = Dialogs::ask(this, notice->title, notice->message, {{ok, QMessageBox::AcceptRole}},
                          [this, id](int) {
                              if (app_.notice() && app_.notice()->id == id)
                                  app_.setNotice(std::nullopt);
                          });
}

void RootView::openChooser() {
    if (!app_.requestImport() || choosing_)
        return;
    choosing_ = true;
    const QString title =
        app_.text({"Install Package", "安装软件包", "パッケージをインストール", "安裝軟體套件"});
    Dialogs::chooseFile(this, title, packageContentType().nameFilters,
                        [this](std::optional<QString> file) {
                            choosing_ = false;
                            app_.setRequestImport(false);
                            if (file && !file->isEmpty())
                                app_.installFromFile(file->toStdString());
                        });
}

void RootView::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        emit appeared();
}

void RootView::closeEvent(QCloseEvent* event) {
    // The window only hides: the launcher keeps running in the tray, and
    // the tray's Open brings this same window back. Without a tray nothing
    // could bring it back, so closing it ends the launcher there.
    event->accept();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        app_.quitLauncher();
}

} // namespace morvex
