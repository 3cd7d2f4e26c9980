/*
 * Builds the Discover page's Flash promotion card. It has a painted gradient tile with a
 * controller symbol and a column of eyebrow, title and explanation in the model's language. A
 * large capsule button switches the app to the Flash section. PromoTile is local to this file and
 * only paints.
 */
#include "MorvexUI/Store/FlashPromo.h"

#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/CapsuleButton.h"
#include "MorvexUI/Store/StoreItemArt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace morvex {

namespace {

// The 110 × 110 tile with the controller on a purple-to-indigo gradient.
class PromoTile : public QWidget {
public:
    explicit PromoTile(QWidget* parent) : QWidget(parent) { setFixedSize(110, 110); }

protected:
    // The gradient runs corner to corner across the fixed 110 × 110 square and is clipped to a
    // rounded shape of radius 26.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(175, 82, 222));
        gradient.setColorAt(1, QColor(88, 86, 214));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 26, 26);
        painter.fillPath(shape, gradient);
        // The pixmap is requested at the widget's device pixel ratio. Dividing its pixel size by
        // that ratio gives its logical size, so centring works at any ratio; e.g. 104 pixels at
        // ratio 2 count as 52 wide.
        QPixmap symbol = symbolPixmap("gamecontroller.fill", 52, Qt::white, devicePixelRatioF());
        QSizeF side = QSizeF(symbol.size()) / symbol.devicePixelRatio();
        painter.drawPixmap(QPointF((width() - side.width()) / 2, (height() - side.height()) / 2),
                           symbol);
    }
};

} // namespace

FlashPromo::FlashPromo(AppModel& model, QWidget* parent) : CardFrame(parent) {
    setObjectName("flashPromo");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(26, 26, 26, 26);
    row->setSpacing(22);
    row->addWidget(new PromoTile(this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* eyebrow = new PlainLabel(model.text({.en = "PLAY ON A HANDHELD",
                                               .zhHans = "在掌机上玩",
                                               .ja = "携帯ゲーム機で遊ぶ",
                                               .zhHant = "在掌機上玩"}),
                                   this);
    // The eyebrow is styled like the editorial card's: a bold caption with 0.6 absolute letter
    // spacing, in the secondary colour.
    QFont eyebrowFont = captionFont();
    eyebrowFont.setBold(true);
    eyebrowFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    eyebrow->setFont(eyebrowFont);
    StoreItemArt::makeSecondary(eyebrow);
    texts->addWidget(eyebrow);
    auto* title = new PlainLabel(model.text({.en = "Turn an R36S into a Morvex handheld",
                                             .zhHans = "把 R36S 变成 Morvex 掌机",
                                             .ja = "R36SをMorvex携帯ゲーム機に",
                                             .zhHant = "把 R36S 變成 Morvex 掌機"}),
                                 this);
    title->setFont(title2Font());
    // The title wraps, so a long translation breaks onto more lines instead of widening the card.
    title->setWordWrap(true);
    texts->addWidget(title);
    auto* text = new PlainLabel(
        model.text(
            {.en = "Morvexes marked Handheld run on Morvex OS. Write it to the R36S's TF "
                   "card from here.",
             .zhHans = "标有“掌机”的作品运行在 Morvex OS 上。在这里就能把它写入 R36S 的 TF 卡。",
             .ja = "「携帯ゲーム機」と表示されたアプリはMorvex "
                   "OSで動作します。ここからR36SのTFカードに書き込めます。",
             .zhHant = "標有“掌機”的作品運行在 Morvex OS 上。在這裡就能把它寫入 R36S 的 TF 卡。"}),
        this);
    text->setWordWrap(true);
    StoreItemArt::makeSecondary(text);
    texts->addWidget(text);
    // A stretch factor of 1 gives the text column all the width left by the fixed-size tile and
    // the button.
    row->addLayout(texts, 1);
    auto* button = new CapsuleButton(model.text({.en = "Flash a Card",
                                                 .zhHans = "刷写卡片",
                                                 .ja = "カードに書き込む",
                                                 .zhHant = "刷寫卡片"}),
                                     true, 0, this);
    button->setObjectName("flashPromoButton");
    // The lambda holds the model by reference, so the model must outlive this card; setSection is
    // called only when the section actually changes.
    connect(button, &QPushButton::clicked, this, [&model] {
        if (model.section() != Page::flash) {
            model.setSection(Page::flash);
        }
    });
    row->addWidget(button);
}

} // namespace morvex
