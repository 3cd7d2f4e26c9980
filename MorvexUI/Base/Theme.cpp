/*
 * Installs a Fusion-based proxy style and one of two fixed palettes on the running QApplication.
 * For the "system" setting it picks between them by the desktop's colour scheme. apply() records
 * the requested appearance and, for "system", starts a single asynchronous portal read.
 * applyPalette() installs the style once and swaps the palette only when it differs. When the
 * portal reply arrives, it updates the cached scheme and re-applies only if "system" is still the
 * last setting; until then, or if no reply comes, paletteFor() treats the scheme as light.
 */
#include "MorvexUI/Base/Theme.h"

#include "MorvexUI/Base/Palette.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace morvex::Theme {

namespace {

// Stays unknown until a portal reply arrives; paletteFor() treats unknown the same as light.
enum class SystemScheme { unknown, light, dark };

// Shared by apply(), the portal reply handler and paletteFor(); it is only read or written from
// code running in the application's thread.
SystemScheme systemScheme = SystemScheme::unknown;
// Set on the first "system" request whatever follows, so the portal is asked at most once per
// process, even when the bus is missing or the call fails.
bool askedPortal = false;
// Lets a late portal reply tell whether "system" is still wanted before it re-applies anything.
ProfileSettings::Appearance lastApplied = ProfileSettings::Appearance::system;

// Fusion with two changes. On a dark palette it outlines radio buttons and
// check boxes in a shade darker than the window, which the window swallows;
// they get a ring in the muted text colour over it. And its push buttons
// leave the text a few pixels from the border; they get room on both sides.
class Style : public QProxyStyle {
public:
    // Added on each side of the text, so a button Fusion sizes at 80 pixels wide becomes 96.
    static constexpr int buttonPadding = 8;

    Style() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        // Only buttons with text that are not flat get the extra width; icon-only and flat buttons
        // keep Fusion's size.
        if (type == CT_PushButton && button && !button->text.isEmpty() &&
            !(button->features & QStyleOptionButton::Flat))
            result.rwidth() += 2 * buttonPadding;
        return result;
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Fusion paints first, so the ring below lies over its outline rather than under it.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        const bool radio = element == PE_IndicatorRadioButton;
        if ((!radio && element != PE_IndicatorCheckBox) || !isDarkPalette(option->palette))
            return;
        QColor ring = option->palette.color(QPalette::PlaceholderText);
        if (!(option->state & State_Enabled))
            ring.setAlphaF(0.45f);
        // The save/restore pair keeps this antialiasing, pen, brush and translation from leaking
        // into later drawing with the same painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(ring, 1));
        painter->setBrush(Qt::NoBrush);
        // Where Fusion draws its own outline.
        if (radio) {
            const QRect& box = option->rect;
            // Rounds an even width up to odd, halves it and takes one off: a 13-pixel box gives
            // radius 5.5, a 14-pixel box gives 6.5.
            const qreal radius = (box.width() + (box.width() + 1) % 2) / 2.0 - 1;
            painter->drawEllipse(QPointF(box.center()) + QPointF(1, 1), radius, radius);
        } else {
            // The half-pixel shift puts the 1-pixel pen on pixel centres so the antialiased line
            // stays one pixel wide; shrinking by one keeps the right and bottom edges inside the
            // option rect.
            painter->translate(0.5, 0.5);
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        }
        painter->restore();
    }
};

void applyPalette(ProfileSettings::Appearance appearance) {
    // Fails when the process runs only a QCoreApplication, which has no widget style to set.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    // Every settings save applies the appearance; re-styling the whole
    // window each time would make a favorite's star slow to toggle.
    if (!dynamic_cast<Style*>(QApplication::style()))
        QApplication::setStyle(new Style);
    // For "system" this uses whatever scheme the portal has reported so far.
    const QPalette palette = paletteFor(appearance);
    if (QApplication::palette() != palette)
        QApplication::setPalette(palette);
}

// Asks the portal once, without waiting: the answer re-applies "system".
void askPortal() {
    if (askedPortal)
        return;
    askedPortal = true;
    // With no session bus the scheme stays unknown, so "system" stays light.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Settings.Read on the desktop portal, asking for the color-scheme key in the
    // org.freedesktop.appearance namespace.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // The reply is awaited for at most 2000 ms; parenting the watcher to qApp keeps it alive until
    // then, and qApp as the connection's context runs the handler in the application's thread.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), qApp);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, qApp, [](QDBusPendingCallWatcher* finished) {
            // deleteLater rather than delete, because the watcher is still emitting the signal
            // that runs this handler.
            finished->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *finished;
            // An error or timeout leaves the scheme unknown, so "system" keeps the light palette.
            if (reply.isError())
                return;
            // The value is a variant inside a variant; 1 means "prefer dark".
            QVariant value = reply.value().variant();
            if (value.canConvert<QDBusVariant>())
                value = value.value<QDBusVariant>().variant();
            // Any value other than 1 counts as light.
            systemScheme = value.toUInt() == 1 ? SystemScheme::dark : SystemScheme::light;
            // If the user picked light or dark while the call was pending, the reply only updates
            // the cache.
            if (lastApplied == ProfileSettings::Appearance::system)
                applyPalette(lastApplied);
        });
}

} // namespace

// The few colours that tell one palette from the other.
struct Colors {
    // The fields are in the order lightPalette() and darkPalette() pass them positionally.
    QColor window, text, base, alternateBase, button, accent;
};

QPalette makePalette(const Colors& colors) {
    // One grey, the same in both palettes, serves as placeholder text (and so as the style's ring)
    // and as disabled text.
    const QColor muted(0x8e, 0x8e, 0x93);
    QPalette palette;
    palette.setColor(QPalette::Window, colors.window);
    palette.setColor(QPalette::WindowText, colors.text);
    palette.setColor(QPalette::Base, colors.base);
    palette.setColor(QPalette::AlternateBase, colors.alternateBase);
    palette.setColor(QPalette::ToolTipBase, colors.base);
    palette.setColor(QPalette::ToolTipText, colors.text);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Text, colors.text);
    palette.setColor(QPalette::Button, colors.button);
    palette.setColor(QPalette::ButtonText, colors.text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, colors.accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, colors.accent);
    // The calls above set a role in all colour groups at once, so this loop must come after them
    // to override the disabled group only.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, muted);
    return palette;
}

QPalette lightPalette() {
    return makePalette({QColor(0xf5, 0xf5, 0xf7), QColor(0x1d, 0x1d, 0x1f),
                        QColor(0xff, 0xff, 0xff), QColor(0xee, 0xee, 0xf0),
                        QColor(0xe8, 0xe8, 0xed), QColor(0x0a, 0x6c, 0xff)});
}

QPalette darkPalette() {
    return makePalette({QColor(0x1e, 0x1e, 0x20), QColor(0xf2, 0xf2, 0xf7),
                        QColor(0x2c, 0x2c, 0x2e), QColor(0x34, 0x34, 0x37),
                        QColor(0x3a, 0x3a, 0x3c), QColor(0x3d, 0x8b, 0xff)});
}

QPalette paletteFor(ProfileSettings::Appearance appearance) {
    switch (appearance) {
    case ProfileSettings::Appearance::light:
        return lightPalette();
    case ProfileSettings::Appearance::dark:
        return darkPalette();
    case ProfileSettings::Appearance::system:
        break;
    }
    // Both unknown and light end here as the light palette.
    return systemScheme == SystemScheme::dark ? darkPalette() : lightPalette();
}

void apply(ProfileSettings::Appearance appearance) {
    // Returning before lastApplied is recorded means a process without widgets never starts the
    // portal call.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Recorded before askPortal(), so a reply always compares against the newest setting.
    lastApplied = appearance;
    if (appearance == ProfileSettings::Appearance::system)
        askPortal();
    applyPalette(appearance);
}

} // namespace morvex::Theme
