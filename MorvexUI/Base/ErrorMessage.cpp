/*
 * Turns a caught exception into the text the user reads in one interface language. errorMessage
 * tries each core error family in turn with dynamic_cast. Each family's texts overload builds a
 * LocalizedText: usually the English is the error's what() and the other languages are worded here
 * around the payload, app ID or status it carries. pick then hands that to a Localizer for the one
 * language. Flash errors are worded by the core's flashErrorMessage; anything else falls to
 * description, which rewrites file-system errors and otherwise returns what(). The exception_ptr
 * overloads rethrow through describeCaught, so a null pointer or a non-std exception gives
 * "Unknown error".
 */
#include "MorvexUI/Base/ErrorMessage.h"

#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Library/ProfileError.h"
#include "MorvexCore/Library/RunningApps.h"
#include "MorvexCore/Shared/DownloadError.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/Shared/SignatureError.h"
#include "MorvexCore/Store/StoreAPIError.h"
#include "MorvexCore/Store/StoreInstallError.h"
#include "MorvexCore/Update/UpdateError.h"
#include "MorvexUI/Base/LocalizedText.h"
#include "MorvexUI/Base/Localizer.h"

#include <QStringList>
#include <cstdint>
#include <filesystem>

namespace morvex {

using namespace Qt::StringLiterals;
using Language = ProfileSettings::Language;

namespace {

// The English of every case is the error's own message: the core writes it
// where the error is thrown, in the wording the user reads.
QString english(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

// The path or paths and the system's message, without the library's
// "filesystem error:" lead-in, its own wording and the brackets around paths.
QString fileSystemText(const std::filesystem::filesystem_error& error) {
    QStringList paths;
    // Both path slots are looked at and an empty one is skipped, so one path gives "path: message"
    // and none gives the message alone; paths "/a" and "/b" with "No such file or directory" give
    // "/a, /b: No such file or directory".
    for (const std::filesystem::path* path : {&error.path1(), &error.path2()})
        if (!path->empty())
            paths << QString::fromStdString(path->native());
    // The error code's own system text, which is free of the wording that what() adds around it.
    const QString message = QString::fromStdString(error.code().message());
    return paths.isEmpty() ? message : paths.join(u", "_s) + u": "_s + message;
}

// What the error says of itself: a family's English message with all it
// carries, a file-system error in plain words.
QString description(const std::exception& error) {
    // Checked before english(): what() of a file-system error would show the library's lead-in and
    // bracketed paths.
    if (auto* e = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return fileSystemText(*e);
    return english(error);
}

// Hands what was thrown to `describe`; anything that is not a std::exception
// is an unknown error.
template <class Describe>
QString describeCaught(const std::exception_ptr& error, Describe describe) {
    // A null pointer never reaches rethrow_exception and goes straight to the unknown-error text.
    if (error) {
        try {
            // Rethrowing is the only way to reach the stored object; catching it by std::exception
            // reference lets describe run its dynamic_casts against the real thrown type.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return describe(e);
        } catch (...) {
        }
    }
    // Reached for a null pointer and for anything thrown that does not derive from std::exception.
    return u"Unknown error"_s;
}

// Payloads, app IDs and sources arrive as UTF-8 std::string; fromStdString reads them as UTF-8.
QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// A temporary Localizer does the pick, so system, like English, yields the en field.
QString pick(const LocalizedText& texts, Language language) {
    return Localizer{language}.text(texts);
}

// A case whose English is the carried message alone; the other languages put
// a lead-in before it.
LocalizedText ledIn(const QString& message, const QString& zhHans, const QString& ja,
                    const QString& zhHant) {
    // Unlike most cases, the English here is the passed message rather than what(); for example,
    // payload "disk full" becomes en "disk full" and zhHans the lead-in followed by "disk full".
    return {
        .en = message, .zhHans = zhHans + message, .ja = ja + message, .zhHant = zhHant + message};
}

// The English is passed in unchanged, and the app name opens each translated sentence.
LocalizedText isRunning(const QString& en, const QString& name) {
    return {.en = en,
            .zhHans = name + u" 正在运行，请先退出"_s,
            .ja = name + u"は実行中です。先に終了してください"_s,
            .zhHant = name + u" 正在運行，請先退出"_s};
}

// Shared by PackageError::io and ProfileError::io; through ledIn, the English is the payload
// alone.
LocalizedText fileOperationFailed(const QString& message) {
    return ledIn(message, u"文件操作失败："_s, u"ファイル操作に失敗しました："_s,
                 u"檔案操作失敗："_s);
}

// Each listed kind returns inside the switch; io breaks out to the file-operation wording after
// it, as would a kind value outside the enumerators.
LocalizedText texts(const PackageError& error) {
    const QString en = english(error);
    const QString payload = text(error.payload());
    switch (error.kind()) {
    case PackageError::Kind::invalid:
        return {.en = en,
                .zhHans = u"不是有效的软件包："_s + payload,
                .ja = u"無効なパッケージです："_s + payload,
                .zhHant = u"不是有效的軟體套件："_s + payload};
    // Here the English is the payload alone, not the error's what().
    case PackageError::Kind::unsupported:
        return ledIn(payload, u"这台电脑无法运行它："_s, u"このコンピュータでは実行できません："_s,
                     u"這台電腦無法執行："_s);
    case PackageError::Kind::running:
        return isRunning(en, payload);
    case PackageError::Kind::notInstalled:
        return {.en = en,
                .zhHans = payload + u" 没有安装"_s,
                .ja = payload + u"はインストールされていません"_s,
                .zhHant = payload + u" 沒有安裝"_s};
    case PackageError::Kind::io:
        break;
    }
    // Reached for io and for any kind the switch does not list.
    return fileOperationFailed(payload);
}

// Only two outcomes: running gets the shared is-running wording, and every other kind gets the
// being-updated wording.
LocalizedText texts(const RunningApps::Refusal& error) {
    const QString en = english(error);
    const QString name = text(error.appID());
    if (error.kind() == RunningApps::Refusal::Kind::running)
        return isRunning(en, name);
    return {.en = en,
            .zhHans = name + u" 正在更新，完成后再试"_s,
            .ja = name + u"を更新中です。完了後にもう一度お試しください"_s,
            .zhHant = name + u" 正在更新，完成後再試"_s};
}

// otherSource splits on whether from() holds a source name. badPackage, like any unlisted kind,
// falls to the invalid-package wording after the switch.
LocalizedText texts(const StoreInstallError& error) {
    const QString en = english(error);
    const QString name = text(error.appID());
    switch (error.kind()) {
    case StoreInstallError::Kind::otherSource:
        // from() is dereferenced only when it holds a value; without one, the app counts as
        // installed from a file.
        if (error.from()) {
            const QString source = text(*error.from());
            return {.en = en,
                    .zhHans = name + u" 是从 "_s + source + u" 安装的，请先卸载再安装这一个"_s,
                    .ja = name + u"は"_s + source +
                          u"からインストールされています。先にアンインストールしてください"_s,
                    .zhHant = name + u" 是從 "_s + source + u" 安裝的，請先解除安裝再安裝這一個"_s};
        }
        return {.en = en,
                .zhHans = name + u" 是从文件安装的，请先卸载再从商店安装"_s,
                .ja = name + u"はファイルからインストールされています。"
                             u"ストアから入手するには、先にアンインストールしてください"_s,
                .zhHant = name + u" 是從檔案安裝的，請先解除安裝再從商店安裝"_s};
    case StoreInstallError::Kind::repositoryChanged:
        return {.en = en,
                .zhHans = name + u" 的来源仓库已被另一个仓库取代，请先卸载"_s,
                .ja =
                    name + u"の配布元リポジトリが変わりました。先にアンインストールしてください"_s,
                .zhHant = name + u" 的來源儲存庫已被另一個儲存庫取代，請先解除安裝"_s};
    // The Japanese puts the name in mid-sentence, so it is joined differently from the other two
    // languages.
    case StoreInstallError::Kind::changedWhileWaiting:
        return {.en = en,
                .zhHans = name + u" 在等待更新时发生了变化，请重新检查更新"_s,
                .ja = u"更新待ちの間に"_s + name +
                      u"が変更されました。もう一度更新を確認してください"_s,
                .zhHant = name + u" 在等待更新時發生了變化，請重新檢查更新"_s};
    // This wording does not use the app name.
    case StoreInstallError::Kind::notReady:
        return {.en = en,
                .zhHans = u"软件包仍在检查中，请稍后再试"_s,
                .ja = u"パッケージを確認中です。しばらくしてからお試しください"_s,
                .zhHant = u"軟體套件仍在檢查中，請稍後再試"_s};
    case StoreInstallError::Kind::badPackage:
        break;
    }
    // Reached for badPackage and any unlisted kind.
    return {.en = en,
            .zhHans = u"Morvex 商店返回了无效的软件包"_s,
            .ja = u"Morvexストアから無効なパッケージを受け取りました"_s,
            .zhHant = u"Morvex 商店返回了無效的軟體套件"_s};
}

LocalizedText texts(const StoreAPIError& error) {
    // Only the very offline value reads as "cannot be reached"; another error
    // that merely shares its status or code shows its own message.
    if (error == StoreAPIError::offline())
        return {.en = english(error),
                .zhHans = u"无法连接 Morvex 商店，请检查网络"_s,
                .ja = u"Morvexストアに接続できません。ネットワーク接続を確認してください"_s,
                .zhHant = u"無法連接 Morvex 商店，請檢查網路"_s};
    // Any other API error: the English is what() alone, and the other languages put a store label
    // before that same English text.
    return ledIn(english(error), u"Morvex 商店："_s, u"Morvexストア："_s, u"Morvex 商店："_s);
}

// Only http uses a value from the error besides what(); offline and any unlisted kind share the
// interrupted-download wording.
LocalizedText texts(const DownloadError& error) {
    const QString en = english(error);
    switch (error.kind()) {
    // The braces give status its own scope; without them, the later case labels would jump past
    // its initialisation, which does not compile.
    case DownloadError::Kind::http: {
        // A status of 404, for example, shows as "（HTTP 404）" in every translated text.
        const QString status = QString::number(error.status());
        return {.en = en,
                .zhHans = u"下载失败（HTTP "_s + status + u"）"_s,
                .ja = u"ダウンロードに失敗しました（HTTP "_s + status + u"）"_s,
                .zhHant = u"下載失敗（HTTP "_s + status + u"）"_s};
    }
    case DownloadError::Kind::sizeMismatch:
        return {.en = en,
                .zhHans = u"下载的文件大小不对，请重试"_s,
                .ja = u"ダウンロードしたファイルのサイズが一致しません。もう一度お試しください"_s,
                .zhHant = u"下載的檔案大小不對，請重試"_s};
    case DownloadError::Kind::checksumMismatch:
        return {.en = en,
                .zhHans = u"下载的文件已损坏（SHA-256 不一致），请重试"_s,
                .ja = u"ダウンロードしたファイルが破損しています（SHA-256が一致しません）。"
                      u"もう一度お試しください"_s,
                .zhHant = u"下載的檔案已損壞（SHA-256 不一致），請重試"_s};
    case DownloadError::Kind::tooLarge:
        return {.en = en,
                .zhHans = u"下载的文件比预期大"_s,
                .ja = u"ダウンロードしたファイルが想定より大きくなっています"_s,
                .zhHant = u"下載的檔案比預期大"_s};
    case DownloadError::Kind::offline:
        break;
    }
    // Reached for offline and any unlisted kind.
    return {
        .en = en,
        .zhHans = u"下载中断，请检查网络后重试"_s,
        .ja = u"ダウンロードが中断されました。ネットワーク接続を確認して、もう一度お試しください"_s,
        .zhHant = u"下載中斷，請檢查網路後重試"_s};
}

// feed and verification keep what() as the English and append the payload to the translations;
// notInstallable uses ledIn, so its English is the payload alone.
LocalizedText texts(const UpdateError& error) {
    const QString en = english(error);
    const QString payload = text(error.payload());
    switch (error.kind()) {
    case UpdateError::Kind::feed:
        return {.en = en,
                .zhHans = u"无法检查更新："_s + payload,
                .ja = u"更新を確認できません："_s + payload,
                .zhHant = u"無法檢查更新："_s + payload};
    case UpdateError::Kind::incompatible:
        // The payload is the lowest C library version the release runs on.
        return {.en = en,
                .zhHans = u"新版本需要 GNU C 库 "_s + payload + u" 或更高版本"_s,
                .ja = u"新しいバージョンにはGNU C ライブラリ "_s + payload + u"以降が必要です"_s,
                .zhHant = u"新版本需要 GNU C 函式庫 "_s + payload + u" 或更高版本"_s};
    // The English is the payload alone, not what().
    case UpdateError::Kind::notInstallable:
        return ledIn(payload, u"无法安装更新："_s, u"更新をインストールできません："_s,
                     u"無法安裝更新："_s);
    case UpdateError::Kind::verification:
        return {.en = en,
                .zhHans = u"更新未通过校验，没有安装："_s + payload,
                .ja = u"更新の検証に失敗したため、インストールされませんでした："_s + payload,
                .zhHant = u"更新未通過驗證，沒有安裝："_s + payload};
    case UpdateError::Kind::noRelease:
        return {.en = en,
                .zhHans = u"还没有发布任何版本"_s,
                .ja = u"公開されたバージョンはまだありません"_s,
                .zhHant = u"還沒有發佈任何版本"_s};
    case UpdateError::Kind::notNewer:
        break;
    }
    // Reached for notNewer and any unlisted kind.
    return {.en = en,
            .zhHans = u"已是最新版本"_s,
            .ja = u"このバージョンは最新です"_s,
            .zhHant = u"已是最新版本"_s};
}

// badName and io both take their English from the payload alone; taken and notFound keep what(),
// and isCurrent falls through to the wording after the switch.
LocalizedText texts(const ProfileError& error) {
    const QString en = english(error);
    const QString payload = text(error.payload());
    switch (error.kind()) {
    case ProfileError::Kind::badName:
        return ledIn(payload, u"名称不可用："_s, u"この名前は使えません："_s,
                     u"無法使用此名稱："_s);
    case ProfileError::Kind::taken:
        return {.en = en,
                .zhHans = u"已有名为 "_s + payload + u" 的 Profile"_s,
                .ja = u"「"_s + payload + u"」という名前のプロフィールはすでにあります"_s,
                .zhHant = u"已有名為 "_s + payload + u" 的 Profile"_s};
    case ProfileError::Kind::notFound:
        return {.en = en,
                .zhHans = u"没有 Profile "_s + payload,
                .ja = u"プロフィール"_s + payload + u"が見つかりません"_s,
                .zhHant = u"沒有 Profile "_s + payload};
    case ProfileError::Kind::io:
        return fileOperationFailed(payload);
    case ProfileError::Kind::isCurrent:
        break;
    }
    return {.en = en,
            .zhHans = u"不能删除正在使用的 Profile，请先切换到其他 Profile"_s,
            .ja =
                u"使用中のプロフィールは削除できません。先に別のプロフィールに切り替えてください"_s,
            .zhHant = u"不能刪除正在使用的 Profile，請先切換到其他 Profile"_s};
}

// The family has no kinds: the English is what(), and the translations put a lead-in before that
// English text.
LocalizedText texts(const SignatureError& error) {
    return ledIn(english(error), u"签名校验失败："_s, u"署名の検証に失敗しました："_s,
                 u"簽章驗證失敗："_s);
}

} // namespace

// The casts are tried in order and the first success decides; a type matching none of them is only
// described, in English, whatever the language.
QString errorMessage(const std::exception& error, Language language) {
    if (auto* e = dynamic_cast<const PackageError*>(&error))
        return pick(texts(*e), language);
    if (auto* e = dynamic_cast<const RunningApps::Refusal*>(&error))
        return pick(texts(*e), language);
    if (auto* e = dynamic_cast<const StoreInstallError*>(&error))
        return pick(texts(*e), language);
    if (auto* e = dynamic_cast<const StoreAPIError*>(&error))
        return pick(texts(*e), language);
    if (auto* e = dynamic_cast<const DownloadError*>(&error))
        return pick(texts(*e), language);
    if (auto* e = dynamic_cast<const UpdateError*>(&error))
        return pick(texts(*e), language);
    // The flash texts live beside the error in the core, which the flash
    // workflow shows as well.
    if (auto* e = dynamic_cast<const FlashError*>(&error))
        return QString::fromStdString(flashErrorMessage(*e, static_cast<std::uint8_t>(language)));
    if (auto* e = dynamic_cast<const ProfileError*>(&error))
        return pick(texts(*e), language);
    if (auto* e = dynamic_cast<const SignatureError*>(&error))
        return pick(texts(*e), language);
    // Transfer failures, file-system errors and the rest describe themselves.
    return description(error);
}

QString errorMessage(const std::exception_ptr& error, Language language) {
    // language is captured by value, and the call goes to the std::exception overload above.
    return describeCaught(
        error, [language](const std::exception& e) { return errorMessage(e, language); });
}

QString errorDescription(const std::exception_ptr& error) {
    // description is passed as a plain function, with the same null and unknown-type handling as
    // errorMessage.
    return describeCaught(error, description);
}

} // namespace morvex
