/*
 * Maps each page to its localized title and to the symbol name of its sidebar row. Both switches
 * name every page, so the trailing empty return is reached only for a value outside the enum.
 */
#include "MorvexUI/App/PageTitle.h"

namespace morvex {

// text takes the English, Simplified Chinese, Japanese and Traditional Chinese forms, in that
// order, and the Localizer picks one.
QString pageTitle(const Localizer& l, Page page) {
    switch (page) {
    case Page::discover:
        return l.text("Discover", "发现", "見つける", "發現");
    case Page::games:
        return l.text("Games", "游戏", "ゲーム", "遊戲");
    case Page::apps:
        return l.text("Apps", "应用", "アプリ", "應用");
    case Page::library:
        return l.text("Library", "游戏库", "ライブラリ", "遊戲庫");
    case Page::updates:
        return l.text("Updates", "更新", "更新", "更新");
    case Page::flash:
        return l.text("Flash", "刷机", "カード書き込み", "刷寫");
    case Page::logs:
        return l.text("Logs", "日志", "ログ", "日誌");
    case Page::settings:
        return l.text("Settings", "设置", "設定", "設定");
    }
    return {};
}

QString pageSymbol(Page page) {
    switch (page) {
    case Page::discover:
        return "star";
    case Page::games:
        return "gamecontroller";
    case Page::apps:
        return "square.grid.2x2";
    case Page::library:
        return "books.vertical";
    case Page::updates:
        return "arrow.down.app";
    case Page::flash:
        return "sdcard";
    case Page::logs:
        return "doc.text";
    case Page::settings:
        return "gearshape";
    }
    return {};
}

} // namespace morvex
