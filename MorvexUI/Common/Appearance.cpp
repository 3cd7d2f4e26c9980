/*
 * Builds the launcher's light and dark palettes, picks one from the profile's appearance setting,
 * and installs it with the Fusion style on the application. Both palettes go through the same make
 * step, which maps one set of named colours onto Qt's palette roles, so the two share one role
 * layout. "system" defers to desktopPrefersDark, which asks the desktop portal over D-Bus once and
 * keeps the answer for the run. isDarkPalette and secondaryTextColor derive values from whatever
 * palette they are given.
 */
#include "MorvexUI/Common/Appearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <optional>

namespace morvex {
namespace {

// One colour per role family; make spreads some over several roles, e.g. text over window, button
// and tool tip text.
struct Colours {
    QColor window, base, alternateBase, text, button, highlight, highlightedText, link, toolTipBase,
        placeholder, disabledText, light, mid, dark, shadow;
};

QPalette make(const Colours& c) {
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.alternateBase);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, c.highlight);
    p.setColor(QPalette::HighlightedText, c.highlightedText);
    p.setColor(QPalette::Link, c.link);
    p.setColor(QPalette::LinkVisited, c.link);
    p.setColor(QPalette::ToolTipBase, c.toolTipBase);
    p.setColor(QPalette::ToolTipText, c.text);
    p.setColor(QPalette::PlaceholderText, c.placeholder);
    p.setColor(QPalette::Light, c.light);
    p.setColor(QPalette::Midlight, c.light);
    p.setColor(QPalette::Mid, c.mid);
    p.setColor(QPalette::Dark, c.dark);
    p.setColor(QPalette::Shadow, c.shadow);
    // Disabled text in all three text roles gets the muted colour, and a disabled selection turns
    // to the mid grey.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, c.disabledText);
    }
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.mid);
    // Inactive highlight keeps the active colours, so a selection does not change colour when the
    // window loses focus.
    p.setColor(QPalette::Inactive, QPalette::Highlight, c.highlight);
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, c.highlightedText);
    return p;
}

} // namespace

QPalette lightPalette() {
    return make({.window = QColor(0xf3, 0xf3, 0xf5),
                 .base = QColor(0xff, 0xff, 0xff),
                 .alternateBase = QColor(0xf6, 0xf6, 0xf8),
                 .text = QColor(0x1d, 0x1d, 0x1f),
                 .button = QColor(0xfb, 0xfb, 0xfd),
                 .highlight = QColor(0x1f, 0x6f, 0xeb),
                 .highlightedText = QColor(0xff, 0xff, 0xff),
                 .link = QColor(0x1a, 0x62, 0xd6),
                 .toolTipBase = QColor(0xff, 0xff, 0xf0),
                 .placeholder = QColor(0x8e, 0x8e, 0x93),
                 .disabledText = QColor(0xa8, 0xa8, 0xad),
                 .light = QColor(0xff, 0xff, 0xff),
                 .mid = QColor(0xc7, 0xc7, 0xcc),
                 .dark = QColor(0x9a, 0x9a, 0xa0),
                 .shadow = QColor(0x50, 0x50, 0x55)});
}

QPalette darkPalette() {
    return make({.window = QColor(0x23, 0x23, 0x26),
                 .base = QColor(0x1b, 0x1b, 0x1e),
                 .alternateBase = QColor(0x2a, 0x2a, 0x2e),
                 .text = QColor(0xec, 0xec, 0xf0),
                 .button = QColor(0x34, 0x34, 0x38),
                 .highlight = QColor(0x2f, 0x7c, 0xf6),
                 .highlightedText = QColor(0xff, 0xff, 0xff),
                 .link = QColor(0x6c, 0xa8, 0xff),
                 .toolTipBase = QColor(0x34, 0x34, 0x38),
                 .placeholder = QColor(0x7c, 0x7c, 0x83),
                 .disabledText = QColor(0x6a, 0x6a, 0x70),
                 .light = QColor(0x4a, 0x4a, 0x50),
                 .mid = QColor(0x3e, 0x3e, 0x44),
                 .dark = QColor(0x15, 0x15, 0x17),
                 .shadow = QColor(0x00, 0x00, 0x00)});
}

bool desktopPrefersDark() {
    // The static lambda runs on the first call only; later calls return its result even if the
    // desktop setting has changed since.
    static const bool dark = [] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Settings", "Read");
        call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        // Blocks for at most 500 ms; an error, a timeout or an empty reply counts as light.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        // The value comes wrapped in one or two variants, depending on the portal's age.
        QVariant value = reply.arguments().first();
        // At most three variant layers are peeled before the number is read; any value other than
        // 1, including one that does not convert, gives light.
        for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth)
            value = value.value<QDBusVariant>().variant();
        return value.toUInt() == 1;
    }();
    return dark;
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
    // Reached for system and for any value the switch does not list.
    return desktopPrefersDark() ? darkPalette() : lightPalette();
}

void applyAppearance(ProfileSettings::Appearance appearance) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // A new Fusion style is made only when another style is in use, so repeated calls keep the
    // existing style object.
    if (app->style()->name().compare("fusion", Qt::CaseInsensitive) != 0)
        app->setStyle(QStyleFactory::create("Fusion"));
    const QPalette palette = paletteFor(appearance);
    // An equal palette is not set again, so repeating the same setting leaves the application
    // untouched.
    if (app->palette() == palette)
        return;
    app->setPalette(palette);
}

bool isDarkPalette(const QPalette& palette) {
    // Lightness runs 0 to 255; 128 and above counts as light.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor secondaryTextColor(const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    // 62% text and 38% window per channel with integer division, e.g. text 29 and window 243 give
    // (1798 + 9234) / 100 = 110.
    const auto mix = [](int a, int b) { return (a * 62 + b * 38) / 100; };
    return QColor(mix(text.red(), window.red()), mix(text.green(), window.green()),
                  mix(text.blue(), window.blue()));
}

} // namespace morvex
