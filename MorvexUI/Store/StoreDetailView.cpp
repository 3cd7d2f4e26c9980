/*
 * Builds the detail page of one Store item. The view starts loading the item's detail when shown
 * and cancels that load when hidden, and watch rebuilds only when details or detail errors change
 * for this item's repo. build lays out a centred column at most 1240 wide. It holds a dark header
 * with cover, icon, names and the large action button, a row of facts and the description. After
 * those comes one of three bodies: with a detail, its screenshots, controls, a no-build notice and
 * a web link; with a load failure, the message and a retry; otherwise an indeterminate bar.
 * Helpers in the anonymous namespace each build one of these parts.
 */
#include "MorvexUI/Store/StoreDetailView.h"

#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Base/Theme.h"
#include "MorvexUI/Common/AppIcon.h"
#include "MorvexUI/Common/CoverArt.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Common/ShelfHeader.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/ClampedLabel.h"
#include "MorvexUI/Store/LazyGrid.h"
#include "MorvexUI/Store/StoreActionButton.h"
#include "MorvexUI/Store/StoreItemArt.h"
#include "MorvexUI/Store/StoreItemText.h"
#include "MorvexUI/Store/StoreModel.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <climits>

namespace morvex {

namespace {

// The host of the Store's public web site, named in the link text.
const QString webSite = "morvex.io";

// The dark fade over the header's cover.
class HeaderShade : public QWidget {
public:
    // The shade passes mouse events through to what lies under it.
    explicit HeaderShade(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient down(0, 0, 0, height());
        // Clear over the top quarter, then darkening to 82% black at the bottom (0.82 × 255 gives
        // alpha 209), behind the white texts.
        down.setColorAt(0.25, QColor(0, 0, 0, 0));
        down.setColorAt(1.0, QColor(0, 0, 0, int(0.82 * 255)));
        painter.fillRect(rect(), down);
    }
};

// The 400-high header: cover, shade, and icon, texts and button at the bottom.
class DetailHeader : public QWidget {
public:
    DetailHeader(AppModel& model, const StoreSummary& summary, const StoreDetail* detail,
                 QWidget* parent)
        : QWidget(parent) {
        setObjectName("detailHeader");
        // The header uses the dark palette whatever the app's theme, to match the white texts over
        // the shaded cover.
        setPalette(Theme::darkPalette());
        setFixedHeight(400);
        Localizer l = model.localizer();
        // Cover and shade are outside the layout; resizeEvent sizes both to the whole header.
        // Being created first, they are stacked under the icon, texts and button.
        cover_ = new CoverArt(StoreItemArt::cover(summary, true, 140), this);
        shade_ = new HeaderShade(this);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(30, 30, 30, 30);
        row->setSpacing(18);
        row->addWidget(new AppIcon(StoreItemArt::icon(summary), 104, this), 0, Qt::AlignBottom);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        // The stretch pushes the kind, name and owner lines to the bottom of the header.
        texts->addStretch();
        auto* kind = new PlainLabel(StoreItemText::kindWord(summary, l).toUpper(), this);
        kind->setObjectName("detailKind");
        QFont kindFont = captionFont();
        kindFont.setBold(true);
        kindFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        kind->setFont(kindFont);
        StoreItemArt::makeWhite(kind, 0.75);
        texts->addWidget(kind);
        auto* name = new ClampedLabel(StoreItemText::name(summary, l), 1, this);
        name->setObjectName("detailName");
        name->setFont(systemFont(38, QFont::Bold));
        StoreItemArt::makeWhite(name, 1.0);
        texts->addWidget(name);
        // The owner line appears only once a detail has loaded and names an owner.
        if (detail && detail->owner) {
            auto* owner = new ClampedLabel(QString::fromStdString(*detail->owner), 1, this);
            owner->setObjectName("detailOwner");
            owner->setFont(title3Font());
            StoreItemArt::makeWhite(owner, 0.8);
            texts->addWidget(owner);
        }
        row->addLayout(texts, 1);
        row->addWidget(new StoreActionButton(model, summary, true, this), 0, Qt::AlignBottom);
        StoreItemArt::clipRounded(this, 20);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        cover_->setGeometry(rect());
        shade_->setGeometry(rect());
    }

private:
    CoverArt* cover_;
    QWidget* shade_;
};

// Builds four facts, showing a dash where the version or license is unknown; runsHere picks the
// "Runs on" text. A vertical divider goes before every cell but the first, so four facts give
// three dividers. The accessible name reads all of them in one string, such as "Version: —, …".
QWidget* factsRow(const Localizer& l, const StoreSummary& summary, const StoreDetail* detail,
                  bool runsHere) {
    QString dash = QString(QChar(0x2014));
    std::vector<std::pair<QString, QString>> facts{
        {l.text({.en = "Category", .zhHans = "类别", .ja = "カテゴリ", .zhHant = "類別"}),
         StoreItemText::kindWord(summary, l)},
        {l.text({.en = "Version", .zhHans = "版本", .ja = "バージョン", .zhHant = "版本"}),
         summary.version ? QString::fromStdString(*summary.version) : dash},
        {l.text({.en = "Runs on", .zhHans = "运行于", .ja = "動作環境", .zhHant = "運行於"}),
         runsHere
             ? l.text({.en = "This Computer",
                       .zhHans = "这台电脑",
                       .ja = "このコンピュータ",
                       .zhHant = "這台電腦"})
             : l.text(
                   {.en = "Handhelds", .zhHans = "掌机", .ja = "携帯ゲーム機", .zhHant = "掌機"})},
        {l.text({.en = "License", .zhHans = "许可", .ja = "ライセンス", .zhHant = "許可"}),
         detail && detail->license ? QString::fromStdString(*detail->license) : dash},
    };
    auto* row = new QWidget;
    row->setObjectName("detailFacts");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QStringList spoken;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        if (i > 0) {
            auto* divider = new QFrame(row);
            divider->setFrameShape(QFrame::VLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setFixedHeight(36);
            divider->setForegroundRole(QPalette::Mid);
            layout->addWidget(divider, 0, Qt::AlignVCenter);
        }
        auto* cell = new QWidget(row);
        auto* column = new QVBoxLayout(cell);
        column->setSpacing(4);
        auto* label = new PlainLabel(facts[i].first.toUpper(), cell);
        QFont labelFont = systemFont(10, QFont::DemiBold);
        label->setFont(labelFont);
        StoreItemArt::makeSecondary(label);
        column->addWidget(label, 0, Qt::AlignHCenter);
        auto* value = new ClampedLabel(facts[i].second, 1, cell);
        value->setObjectName("factValue");
        value->setFont(systemFont(15, QFont::DemiBold));
        value->setAlignment(Qt::AlignHCenter);
        column->addWidget(value);
        // Every cell has stretch 1, so the four share the width equally.
        layout->addWidget(cell, 1);
        spoken << facts[i].first + ": " + facts[i].second;
    }
    row->setAccessibleName(spoken.join(", "));
    return row;
}

// body is reparented to box, so the caller can pass an unparented widget and the box then owns it.
QWidget* section(const QString& title, QWidget* body) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new ShelfHeader(title, QString(), {}, box));
    body->setParent(box);
    column->addWidget(body);
    return box;
}

// One 340 by 255 rounded cover per URL, laid in a row that scrolls only sideways. Each cover also
// carries the item's colour and name.
QWidget* screenshots(const StoreSummary& summary, const std::vector<std::string>& urls) {
    auto* strip = new QScrollArea;
    strip->setObjectName("detailScreenshots");
    strip->setFrameShape(QFrame::NoFrame);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->viewport()->setAutoFillBackground(false);
    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    for (const std::string& url : urls) {
        CoverArt::Source source;
        source.url = QUrl(QString::fromStdString(url));
        source.color =
            summary.color ? std::optional(QString::fromStdString(*summary.color)) : std::nullopt;
        source.name = QString::fromStdString(summary.name);
        source.iconSize = 72;
        auto* shot = new CoverArt(source, row);
        shot->setFixedSize(340, 255);
        StoreItemArt::clipRounded(shot, 12);
        layout->addWidget(shot);
    }
    // adjustSize sizes the row to its shots before it goes into the scroll area. widgetResizable
    // stays at its default of false, so the area does not resize the row.
    row->adjustSize();
    strip->setWidget(row);
    // The strip is as tall as a shot plus the horizontal bar's hint, so a bar that appears does
    // not cover the shots.
    strip->setFixedHeight(255 + strip->horizontalScrollBar()->sizeHint().height());
    return strip;
}

// One control mapping: the key cap, then what it does.
class ControlRow : public QWidget {
public:
    // A key cap, upper-cased in a fixed-width font, followed by the action text. The row paints
    // the cap's rounded background itself, since the label draws none.
    ControlRow(const StoreControl& control, const QString& action, QWidget* parent)
        : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        auto* cap = new PlainLabel(QString::fromStdString(control.button).toUpper(), this);
        QFont capFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        capFont.setPixelSize(11);
        capFont.setBold(true);
        cap->setFont(capFont);
        // The margins leave 8 pixels of painted cap left and right of the text and 4 above and
        // below.
        cap->setContentsMargins(8, 4, 8, 4);
        cap->setAutoFillBackground(false);
        cap->setObjectName("keyCap");
        caps_ = cap;
        row->addWidget(cap);
        auto* text = new ClampedLabel(action, 1, this);
        row->addWidget(text, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.1f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // The cap is a direct child, so its geometry is already in this row's coordinates and the
        // rectangle lands right under it.
        painter.drawRoundedRect(QRectF(caps_->geometry()), 6, 6);
    }

private:
    QLabel* caps_;
};

} // namespace

StoreDetailView::StoreDetailView(AppModel& model, StoreSummary summary, QWidget* parent)
    : StorePage(model, parent), summary_(std::move(summary)) {
    setObjectName("storeDetailView");
    setWindowTitle(StoreItemText::name(summary_, model.localizer()));
}

std::optional<QUrl> StoreDetailView::webPage(const std::optional<std::string>& shareURL) {
    if (!shareURL) {
        return std::nullopt;
    }
    QUrl url(QString::fromStdString(*shareURL), QUrl::StrictMode);
    QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

void StoreDetailView::watch(StoreModel& store) {
    QString repo = QString::fromStdString(summary_.repo);
    // Changes for other repos are ignored, so other items' detail loads do not rebuild this page.
    auto mine = [this, repo](const QString& changed) {
        if (changed == repo) {
            scheduleRebuild();
        }
    };
    follow(store, &StoreModel::detailsChanged, mine);
    follow(store, &StoreModel::detailErrorsChanged, mine);
}

void StoreDetailView::showEvent(QShowEvent* event) {
    StorePage::showEvent(event);
    // Each show starts a load whose handle is kept in loading_; hideEvent cancels it and drops the
    // handle.
    load();
}

void StoreDetailView::hideEvent(QHideEvent* event) {
    StorePage::hideEvent(event);
    if (loading_) {
        loading_->cancel();
        loading_.reset();
    }
}

void StoreDetailView::load() {
    if (store()) {
        // A new load replaces any handle already held; with no Store model nothing loads.
        loading_ = store()->loadDetail(summary_.repo);
    }
}

QWidget* StoreDetailView::build() {
    AppModel& model = this->model();
    Localizer l = model.localizer();
    // The window title is made again from the current localizer at each build.
    setWindowTitle(StoreItemText::name(summary_, l));
    StoreModel* store = this->store();
    const StoreDetail* detail = nullptr;
    std::optional<QString> failure;
    if (store) {
        // A loaded detail wins over a recorded error for the same repo; the error is looked up
        // only when no detail is found.
        auto found = store->details().find(summary_.repo);
        if (found != store->details().end()) {
            detail = &found->second;
        } else {
            auto failed = store->detailErrors().find(summary_.repo);
            if (failed != store->detailErrors().end()) {
                failure = failed->second;
            }
        }
    }
    const Platform& platform = model.platform();
    // runsHere comes from the summary, so the facts row can show it before the detail arrives. The
    // no-build notice below goes by the detail's package instead.
    bool runsHere = summary_.runsOn(platform.targets, platform.tier);

    auto* scroll = new QScrollArea;
    scroll->setObjectName("detailScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Always showing the vertical bar keeps the content width the same whether or not the page
    // overflows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* outer = new QWidget;
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    auto* content = new QWidget(outer);
    content->setMaximumWidth(1240);
    // On wide windows the column stays 1240 wide in the middle.
    centre->addStretch(1);
    // Stretch factors 1, 1000 and 1 give nearly all spare width to the content until it reaches
    // 1240. Past that, the two side stretches share what is left equally.
    centre->addWidget(content, 1000);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(36, 20, 36, 20);
    column->setSpacing(28);

    column->addWidget(new DetailHeader(model, summary_, detail, content));
    column->addWidget(factsRow(l, summary_, detail, runsHere));
    // Added only when StoreItemText gives a description.
    if (auto description = StoreItemText::description(summary_, l)) {
        auto* text = new PlainLabel(*description, content);
        text->setObjectName("detailDescription");
        text->setFont(title3Font());
        text->setWordWrap(true);
        // Word-wrapped and at most 760 wide, so long text wraps well inside the column.
        text->setMaximumWidth(760);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(text);
    }

    if (detail) {
        // The language code picks each control's action text inside the grid factory, so it is
        // captured by value.
        std::string language = l.languageCode().toStdString();
        if (!detail->screenshots.empty()) {
            column->addWidget(section(l.text({.en = "Screenshots",
                                              .zhHans = "截图",
                                              .ja = "スクリーンショット",
                                              .zhHant = "螢幕截圖"}),
                                      screenshots(summary_, detail->screenshots)));
        }
        if (!detail->controls.empty()) {
            // The grid is built without a parent; section reparents it into its box.
            auto* grid = new LazyGrid(Qt::Vertical, 220, INT_MAX, 12, 10);
            grid->setObjectName("detailControls");
            // Controls are copied into a shared vector because cells can be made after build
            // returns, and the detail they come from can be replaced.
            auto controls = std::make_shared<std::vector<StoreControl>>(detail->controls);
            grid->setCells(int(controls->size()), [controls, language](int index, QWidget* parent) {
                const StoreControl& control = (*controls)[std::size_t(index)];
                return new ControlRow(
                    control, QString::fromStdString(control.localizedAction(language)), parent);
            });
            column->addWidget(section(
                l.text({.en = "Controls", .zhHans = "操作", .ja = "操作方法", .zhHant = "操作"}),
                grid));
        }
        // The notice shows when the detail has no package for this computer's targets and tier.
        if (!detail->package(platform.targets, platform.tier)) {
            auto* notice = new QWidget(content);
            notice->setObjectName("noBuildNotice");
            auto* row = new QHBoxLayout(notice);
            row->setContentsMargins(0, 0, 0, 0);
            auto* symbol = new PlainLabel(notice);
            // The symbol is drawn at the widget's device pixel ratio so it stays sharp on dense
            // screens.
            symbol->setPixmap(symbolPixmap("gamecontroller", 16, secondaryTextColor(palette()),
                                           devicePixelRatioF()));
            row->addWidget(symbol, 0, Qt::AlignTop);
            auto* text = new PlainLabel(
                l.text({.en = "No version for this computer yet. It runs on Morvex OS handhelds; "
                              "write Morvex OS to an R36S card in Flash.",
                        .zhHans = "暂无电脑版。它运行在 Morvex OS 掌机上，可以在“刷机”中把 Morvex "
                                  "OS 写入 R36S 的卡。",
                        .ja =
                            "コンピュータ版はまだありません。Morvex "
                            "OS搭載の携帯ゲーム機で動作します。「カード書き込み」からR36SにMorvex "
                            "OSを書き込めます。",
                        .zhHant = "暫無電腦版。它運行在 Morvex OS 掌機上，可以在“刷寫”中把 Morvex "
                                  "OS 寫入 R36S 的卡。"}),
                notice);
            text->setObjectName("noBuildText");
            text->setWordWrap(true);
            StoreItemArt::makeSecondary(text);
            row->addWidget(text, 1);
            column->addWidget(notice);
        }
        // The link appears only when a detail has loaded and the share URL passes webPage.
        if (auto page = webPage(summary_.shareURL)) {
            auto* link = new QPushButton(l.text({.en = QString("View on %1").arg(webSite),
                                                 .zhHans = QString("在 %1 上查看").arg(webSite),
                                                 .ja = QString("%1で見る").arg(webSite),
                                                 .zhHant = QString("在 %1 上查看").arg(webSite)}),
                                         content);
            link->setObjectName("webLink");
            link->setFlat(true);
            link->setCursor(Qt::PointingHandCursor);
            // The tooltip shows the full URL the link opens.
            setPlainToolTip(link, page->toString());
            link->setStyleSheet("QPushButton { color: palette(link); border: none; "
                                "text-align: left; padding: 0; }");
            QUrl target = *page;
            connect(link, &QPushButton::clicked, this, [target] {
                // Checked again where it is opened: only web pages leave the launcher.
                if (webPage(target.toString().toStdString())) {
                    QDesktopServices::openUrl(target);
                }
            });
            column->addWidget(link, 0, Qt::AlignLeft);
        }
    } else if (failure) {
        auto* box = new QWidget(content);
        box->setObjectName("detailFailure");
        auto* failColumn = new QVBoxLayout(box);
        failColumn->setContentsMargins(0, 0, 0, 0);
        failColumn->setSpacing(8);
        auto* line = new QHBoxLayout;
        auto* symbol = new PlainLabel(box);
        symbol->setPixmap(symbolPixmap("wifi.exclamationmark", 16, secondaryTextColor(palette()),
                                       devicePixelRatioF()));
        line->addWidget(symbol);
        auto* message = new PlainLabel(*failure, box);
        message->setWordWrap(true);
        StoreItemArt::makeSecondary(message);
        line->addWidget(message, 1);
        failColumn->addLayout(line);
        auto* retry = new QPushButton(
            l.text({.en = "Try Again", .zhHans = "重试", .ja = "再試行", .zhHant = "重試"}), box);
        retry->setObjectName("tryAgain");
        // Through QPointer a destroyed Store model makes the click do nothing. The repo is copied
        // so the lambda does not read from this view.
        QPointer<StoreModel> target = store;
        std::string repo = summary_.repo;
        connect(retry, &QPushButton::clicked, this, [target, repo] {
            if (target) {
                target->loadDetail(repo);
            }
        });
        failColumn->addWidget(retry, 0, Qt::AlignLeft);
        column->addWidget(box);
    } else {
        auto* bar = new QProgressBar(content);
        bar->setObjectName("detailLoadingIndicator");
        // A range of 0 to 0 makes QProgressBar show a busy, indeterminate bar.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedWidth(160);
        column->addWidget(bar, 0, Qt::AlignLeft);
    }
    // The closing stretch keeps the sections at the top when the page is shorter than the view.
    column->addStretch(1);
    scroll->setWidget(outer);
    return scroll;
}

} // namespace morvex
