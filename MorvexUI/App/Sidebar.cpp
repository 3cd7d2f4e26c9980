/*
 * Builds the main window's page list: rows for the store pages, a heading, then rows for the
 * computer pages, each row carrying its Page in a custom item role and drawn by RowDelegate.
 * Navigation flows one way through pick, which reads the row's page and calls goToPage. The other
 * way, refresh pushes model state back into the list: badge counts, accessible text and which row
 * is current. It sets syncing_ around that change so the selection signal it causes is not taken
 * as a user pick. retranslate rewrites every row's text and then calls refresh.
 */
#include "MorvexUI/App/Sidebar.h"

#include "MorvexUI/App/Navigation.h"
#include "MorvexUI/App/PageTitle.h"
#include "MorvexUI/App/ProfileButton.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"
#include "MorvexUI/Update/UpdateModel.h"

#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <array>

namespace morvex {
namespace {

// Roles start above Qt::UserRole so they never collide with Qt's own. pageRole holds int(Page),
// badgeRole the count to draw and headingRole is true only on the single heading row.
constexpr int pageRole = Qt::UserRole + 1;
constexpr int badgeRole = Qt::UserRole + 2;
constexpr int headingRole = Qt::UserRole + 3;

// Row order: these three first, then the heading, then computerGroup, which is also the set
// refresh gives counts and accessible text to.
constexpr std::array<Page, 3> storeGroup{Page::discover, Page::games, Page::apps};
constexpr std::array<Page, 4> computerGroup{Page::library, Page::updates, Page::flash, Page::logs};

// Rows with a rounded highlight and a count at the trailing edge; headings
// in small secondary type.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Heading rows are at least 30 px tall and page rows at least 32, or taller when the style
    // asks for more.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const bool heading = index.data(headingRole).toBool();
        size.setHeight(heading ? qMax(size.height(), 30) : qMax(size.height(), 32));
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Insets of 6 px at the sides and 1 px top and bottom keep the rounded highlight off the
        // edges and apart from the highlight of a neighbouring row.
        const QRect area = option.rect.adjusted(6, 1, -6, -1);
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = option.palette;
        // The heading gets no icon, highlight or badge: its text sits at the bottom left in window
        // text at 55% opacity. It restores the painter before returning so save and restore stay
        // paired.
        if (index.data(headingRole).toBool()) {
            painter->setFont(systemFont(11, QFont::DemiBold));
            QColor colour = palette.color(QPalette::WindowText);
            colour.setAlphaF(0.55);
            painter->setPen(colour);
            painter->drawText(area.adjusted(8, 0, -8, -4), Qt::AlignLeft | Qt::AlignBottom,
                              item.text);
            painter->restore();
            return;
        }
        // A selected row gets a filled highlight. A row that only has focus, such as the first row
        // after the keyboard enters the list, gets a 1 px outline instead.
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette.color(QPalette::Highlight));
            painter->drawRoundedRect(area, 6, 6);
        } else if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(palette.color(QPalette::Highlight), 1));
            painter->setBrush(Qt::NoBrush);
            // The half-pixel inset puts the 1 px pen on whole pixels inside area, so the outline
            // is crisp and not clipped.
            painter->drawRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
        const QColor ink =
            palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText);
        const QRect iconRect(area.left() + 8, area.center().y() - 9, 18, 18);
        item.icon.paint(painter, iconRect, Qt::AlignCenter,
                        selected ? QIcon::Selected : QIcon::Normal);
        // right is the trailing limit for the title; a badge moves it left.
        int right = area.right() - 8;
        const int badge = index.data(badgeRole).toInt();
        if (badge > 0) {
            painter->setFont(systemFont(11, QFont::DemiBold));
            const QString count = QString::number(badge);
            // The pill is the count's width plus 12, but never under 20, so short counts stay
            // round. For example, a count 7 px wide gives max(20, 19) = 20, and one 21 px wide
            // gives 33.
            const int width = qMax(20, painter->fontMetrics().horizontalAdvance(count) + 12);
            const QRect pill(right - width, area.center().y() - 9, width, 18);
            QColor fill = selected ? palette.color(QPalette::HighlightedText)
                                   : palette.color(QPalette::WindowText);
            fill.setAlphaF(0.16);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(pill, 9, 9);
            painter->setPen(ink);
            painter->drawText(pill, Qt::AlignCenter, count);
            right = pill.left() - 6;
        }
        painter->setFont(systemFont(13));
        painter->setPen(ink);
        // The title runs from 10 px after the icon to right and is elided with an ellipsis when it
        // would reach the badge.
        const QRect textRect(iconRect.right() + 10, area.top(), right - iconRect.right() - 10,
                             area.height());
        painter->drawText(
            textRect, Qt::AlignLeft | Qt::AlignVCenter,
            painter->fontMetrics().elidedText(item.text, Qt::ElideRight, textRect.width()));
        painter->restore();
    }
};

} // namespace

Sidebar::Sidebar(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName("sidebar");
    // The sidebar is held between 200 and 300 px wide.
    setMinimumWidth(200);
    setMaximumWidth(300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);

    list_ = new QListWidget;
    list_->setObjectName("sidebarList");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setItemDelegate(new RowDelegate(list_));
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setUniformItemSizes(false);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    // Rows start with no text; retranslate fills it. The flags leave out editing, dragging and
    // checking.
    auto addRow = [this](Page page) {
        auto* row = new QListWidgetItem(symbolIcon(pageSymbol(page)), QString(), list_);
        row->setData(pageRole, int(page));
        row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    };
    for (Page page : storeGroup)
        addRow(page);
    auto* heading = new QListWidgetItem(list_);
    heading->setData(headingRole, true);
    // NoItemFlags makes the heading impossible to select or activate; pick and rowFor also skip it
    // by headingRole.
    heading->setFlags(Qt::NoItemFlags);
    for (Page page : computerGroup)
        addRow(page);
    column->addWidget(list_, 1);

    profileButton_ = new ProfileButton(app);
    auto* foot = new QVBoxLayout;
    foot->setContentsMargins(12, 6, 12, 12);
    foot->addWidget(profileButton_);
    column->addLayout(foot);

    // Only a pick changes the page: a click, the arrow keys (which select the
    // row they reach), Space or Return. The keyboard entering the list makes
    // its first row current without selecting it; that, and the window coming
    // back to the front, leave the page shown alone.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        // Selection changes made by refresh must not navigate, or showing a page would trigger
        // another goToPage.
        if (syncing_)
            return;
        const QList<QListWidgetItem*> rows = list_->selectedItems();
        if (!rows.isEmpty())
            pick(rows.first());
    });
    connect(list_, &QListWidget::itemActivated, this, &Sidebar::pick);
    // A click on the row already highlighted still clears the search.
    connect(list_, &QListWidget::itemClicked, this, &Sidebar::pick);
    // retranslate sets every text and then calls refresh, so the row for the current page is made
    // current before the widget is shown.
    retranslate();
    refresh();
}

void Sidebar::pick(QListWidgetItem* row) {
    // Null rows and the heading are ignored; otherwise the Page stored at creation is sent to the
    // app model.
    if (row && !row->data(headingRole).toBool())
        goToPage(app_, Page(row->data(pageRole).toInt()));
}

// Linear search over the rows. It returns nullptr for a page with no row, so callers must check.
QListWidgetItem* Sidebar::rowFor(Page page) const {
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* row = list_->item(i);
        if (!row->data(headingRole).toBool() && Page(row->data(pageRole).toInt()) == page)
            return row;
    }
    return nullptr;
}

int Sidebar::badgeCount(Page page) const {
    if (page != Page::updates)
        return 0;
    // A newer launcher on offer counts once; downloading or waiting does not.
    const bool launcher = app_.updateModel() &&
                          app_.updateModel()->state().kind == UpdateModel::State::Kind::available;
    // Example: two apps with Store updates and a launcher update in the available state give 3. In
    // any other update state the launcher adds nothing.
    return int(app_.appUpdates().size()) + (launcher ? 1 : 0);
}

std::optional<Page> Sidebar::selection() const {
    // While a search is running no row is highlighted. Otherwise the app's section is used, which
    // may be a page with no row.
    if (StoreModel* store = app_.storeModel(); store && store->isSearching())
        return std::nullopt;
    return app_.section();
}

void Sidebar::retranslate() {
    const Localizer l = app_.localizer();
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* row = list_->item(i);
        if (row->data(headingRole).toBool()) {
            // The heading also gets its text as its accessible text, because the delegate draws it
            // without an icon.
            const QString text = l.text("On This Computer", "本机", "このコンピュータ", "本機");
            row->setText(text);
            row->setData(Qt::AccessibleTextRole, text);
        } else {
            row->setText(pageTitle(l, Page(row->data(pageRole).toInt())));
        }
    }
    list_->setAccessibleName(l.text("Pages", "页面", "ページ", "頁面"));
    refresh();
}

void Sidebar::refresh() {
    const Localizer l = app_.localizer();
    // rowFor finds a row for every page here, since the constructor added one for each page in
    // computerGroup.
    for (Page page : computerGroup) {
        QListWidgetItem* row = rowFor(page);
        const int count = badgeCount(page);
        row->setData(badgeRole, count);
        const QString title = pageTitle(l, page);
        // Screen readers hear the count with the title, because the badge is only painted. With no
        // count they hear the title alone.
        row->setData(Qt::AccessibleTextRole,
                     count > 0 ? l.text(QString("%1, %2 available").arg(title).arg(count),
                                        QString("%1，%2 个可用").arg(title).arg(count),
                                        QString("%1、%2 件").arg(title).arg(count),
                                        QString("%1，%2 個可用").arg(title).arg(count))
                               : title);
    }
    // syncing_ is set before the list's selection is changed, so the itemSelectionChanged handler
    // returns without picking.
    syncing_ = true;
    const std::optional<Page> selected = selection();
    QListWidgetItem* row = selected ? rowFor(*selected) : nullptr;
    if (row) {
        // This makes the row current and selected in the list's selection mode.
        list_->setCurrentItem(row);
    } else {
        // With no row for the section, such as during a search, both the selection and the current
        // item are cleared so nothing is highlighted.
        list_->clearSelection();
        list_->setCurrentItem(nullptr);
    }
    syncing_ = false;
    list_->viewport()->update();
}

} // namespace morvex
