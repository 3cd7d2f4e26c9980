/*
 * Checks errorMessage, which turns a captured exception and an interface language into the text
 * the user sees, and errorDescription, which gives the text kept for the log. The main test is
 * data-driven: addCase expands each error into four rows, one per language, and the test function
 * only fetches a row and compares. The cases show the rules being checked. English often shows
 * just the error's own detail while the other languages put a lead-in before it. Errors that
 * belong to no family read the same in every language. The system language falls back to English,
 * and anything unrecognised, or an empty pointer, becomes "Unknown error".
 */
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Library/ProfileError.h"
#include "MorvexCore/Library/RunningApps.h"
#include "MorvexCore/Shared/DownloadError.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/Shared/SignatureError.h"
#include "MorvexCore/Store/StoreAPIError.h"
#include "MorvexCore/Store/StoreInstallError.h"
#include "MorvexCore/System/Error.h"
#include "MorvexCore/System/TransportError.h"
#include "MorvexCore/Update/UpdateError.h"
#include "MorvexUI/Base/ErrorMessage.h"

#include <QTest>
#include <filesystem>
#include <system_error>

using namespace morvex;
using namespace Qt::StringLiterals;
using Language = ProfileSettings::Language;
namespace fs = std::filesystem;

// The metatype declarations let QTest::addColumn and QFETCH store std::exception_ptr and Language
// in test rows.
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(morvex::ProfileSettings::Language)

namespace {

// Captures the error in an exception_ptr without throwing it, which is the form errorMessage and
// errorDescription take.
template <typename E> std::exception_ptr thrown(E error) {
    return std::make_exception_ptr(std::move(error));
}

// One row per interface language for one error.
void addCase(const char* name, const std::exception_ptr& error, const QString& en,
             const QString& zhHans, const QString& ja, const QString& zhHant) {
    // The parameters come in the order en, zh-Hans, ja, zh-Hant, but the rows are added en, ja,
    // zh-Hans, zh-Hant; callers must pass the texts in parameter order.
    QTest::addRow("%s en", name) << error << Language::english << en;
    QTest::addRow("%s ja", name) << error << Language::japanese << ja;
    QTest::addRow("%s zh-Hans", name) << error << Language::chinese << zhHans;
    QTest::addRow("%s zh-Hant", name) << error << Language::traditionalChinese << zhHant;
}

// Every language shows the same text.
void addUntranslated(const char* name, const std::exception_ptr& error, const QString& text) {
    // Passes the same text as all four translations.
    addCase(name, error, text, text, text, text);
}

} // namespace

class ErrorMessageTests : public QObject {
    Q_OBJECT

private slots:
    void everyCaseInEveryLanguage_data();
    void everyCaseInEveryLanguage();
    void systemLanguageGivesEnglish();
    void unknownErrorsNeverFail();
    void logDescriptions_data();
    void logDescriptions();
};

// The order of these columns must match the order in which addCase streams each row's values.
void ErrorMessageTests::everyCaseInEveryLanguage_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("expected");

    // Packages; "this computer" stands where the platform is named.
    addCase("PackageError.invalid", thrown(PackageError::invalid("manifest.json is missing")),
            u"Not a valid package: manifest.json is missing"_s,
            u"不是有效的软件包：manifest.json is missing"_s,
            u"無効なパッケージです：manifest.json is missing"_s,
            u"不是有效的軟體套件：manifest.json is missing"_s);
    // Here English shows the package's own detail alone, while every other language puts a lead-in
    // before it.
    addCase(
        "PackageError.unsupported",
        thrown(PackageError::unsupported("The package is built for aarch64-unknown-linux-gnu")),
        u"The package is built for aarch64-unknown-linux-gnu"_s,
        u"这台电脑无法运行它：The package is built for aarch64-unknown-linux-gnu"_s,
        u"このコンピュータでは実行できません：The package is built for aarch64-unknown-linux-gnu"_s,
        u"這台電腦無法執行：The package is built for aarch64-unknown-linux-gnu"_s);
    // These texts equal those of RunningApps::Refusal::running below, so both ways of refusing a
    // running app read the same.
    addCase("PackageError.running", thrown(PackageError::running("Pico Puzzle")),
            u"Pico Puzzle is running; quit it first"_s, u"Pico Puzzle 正在运行，请先退出"_s,
            u"Pico Puzzleは実行中です。先に終了してください"_s,
            u"Pico Puzzle 正在運行，請先退出"_s);
    addCase("PackageError.notInstalled", thrown(PackageError::notInstalled("io.morvex.pico")),
            u"io.morvex.pico is not installed"_s, u"io.morvex.pico 没有安装"_s,
            u"io.morvex.picoはインストールされていません"_s, u"io.morvex.pico 沒有安裝"_s);
    // English shows only the system's message; the other languages put a "file operation failed"
    // lead-in before it.
    addCase("PackageError.io", thrown(PackageError::io("No space left on device")),
            u"No space left on device"_s, u"文件操作失败：No space left on device"_s,
            u"ファイル操作に失敗しました：No space left on device"_s,
            u"檔案操作失敗：No space left on device"_s);

    // The running-app refusal.
    addCase("Refusal.running", thrown(RunningApps::Refusal::running("Pico Puzzle")),
            u"Pico Puzzle is running; quit it first"_s, u"Pico Puzzle 正在运行，请先退出"_s,
            u"Pico Puzzleは実行中です。先に終了してください"_s,
            u"Pico Puzzle 正在運行，請先退出"_s);
    // The app name is placed inside each sentence instead of before a colon, so word order differs
    // by language.
    addCase("Refusal.busy", thrown(RunningApps::Refusal::busy("Pico Puzzle")),
            u"Pico Puzzle is being updated; try again when it is done"_s,
            u"Pico Puzzle 正在更新，完成后再试"_s,
            u"Pico Puzzleを更新中です。完了後にもう一度お試しください"_s,
            u"Pico Puzzle 正在更新，完成後再試"_s);

    // The Store installer.
    addCase("StoreInstallError.otherSource with a source",
            thrown(StoreInstallError::otherSource("Pico", std::string("github.com/a/b"))),
            u"Pico was installed from github.com/a/b; uninstall it first to install this one"_s,
            u"Pico 是从 github.com/a/b 安装的，请先卸载再安装这一个"_s,
            u"Picoはgithub.com/a/bからインストールされています。先にアンインストールしてください"_s,
            u"Pico 是從 github.com/a/b 安裝的，請先解除安裝再安裝這一個"_s);
    // With no source (std::nullopt) the wording says the app came from a file and points to the
    // Store, instead of naming a source.
    addCase(
        "StoreInstallError.otherSource from a file",
        thrown(StoreInstallError::otherSource("Pico", std::nullopt)),
        u"Pico was installed from a file; uninstall it first to install it from the Store"_s,
        u"Pico 是从文件安装的，请先卸载再从商店安装"_s,
        u"Picoはファイルからインストールされています。ストアから入手するには、先にアンインストールしてください"_s,
        u"Pico 是從檔案安裝的，請先解除安裝再從商店安裝"_s);
    // The Traditional Chinese text reads 來源 ("source") once.
    addCase("StoreInstallError.repositoryChanged",
            thrown(StoreInstallError::repositoryChanged("Pico")),
            u"The repository Pico came from was replaced by another; uninstall it first"_s,
            u"Pico 的来源仓库已被另一个仓库取代，请先卸载"_s,
            u"Picoの配布元リポジトリが変わりました。先にアンインストールしてください"_s,
            u"Pico 的來源儲存庫已被另一個儲存庫取代，請先解除安裝"_s);
    // Only the app name comes from the error; the rest of the sentence is fixed.
    addCase("StoreInstallError.changedWhileWaiting",
            thrown(StoreInstallError::changedWhileWaiting("Pico")),
            u"Pico changed while waiting to update; check for updates again"_s,
            u"Pico 在等待更新时发生了变化，请重新检查更新"_s,
            u"更新待ちの間にPicoが変更されました。もう一度更新を確認してください"_s,
            u"Pico 在等待更新時發生了變化，請重新檢查更新"_s);
    // Errors built with no argument read as a fixed sentence in each language.
    addCase("StoreInstallError.notReady", thrown(StoreInstallError::notReady()),
            u"The package is still being checked; try again in a minute"_s,
            u"软件包仍在检查中，请稍后再试"_s,
            u"パッケージを確認中です。しばらくしてからお試しください"_s,
            u"軟體套件仍在檢查中，請稍後再試"_s);
    // A fixed sentence with no detail from the error.
    addCase("StoreInstallError.badPackage", thrown(StoreInstallError::badPackage()),
            u"The Morvex Store sent an invalid package"_s, u"Morvex 商店返回了无效的软件包"_s,
            u"Morvexストアから無効なパッケージを受け取りました"_s,
            u"Morvex 商店返回了無效的軟體套件"_s);

    // The Store API: only the whole offline value reads as offline.
    addCase("StoreAPIError.offline", thrown(StoreAPIError::offline()),
            u"The Morvex Store cannot be reached; check the connection"_s,
            u"无法连接 Morvex 商店，请检查网络"_s,
            u"Morvexストアに接続できません。ネットワーク接続を確認してください"_s,
            u"無法連接 Morvex 商店，請檢查網路"_s);
    // Status 0 with the code "offline" but a different message is not the offline value, so the
    // message is shown; English shows it bare, and the other languages put the Store's name before
    // it.
    addCase("StoreAPIError offline status and code, another message",
            thrown(StoreAPIError(0, "offline", "Connection reset")), u"Connection reset"_s,
            u"Morvex 商店：Connection reset"_s, u"Morvexストア：Connection reset"_s,
            u"Morvex 商店：Connection reset"_s);
    // A server error follows the same rule: the server's message, with the Store's name before it
    // outside English.
    addCase("StoreAPIError from the server", thrown(StoreAPIError(404, "not_found", "No such app")),
            u"No such app"_s, u"Morvex 商店：No such app"_s, u"Morvexストア：No such app"_s,
            u"Morvex 商店：No such app"_s);

    // Downloads.
    addCase("DownloadError.http", thrown(DownloadError::http(503)),
            u"The download failed (HTTP 503)"_s, u"下载失败（HTTP 503）"_s,
            u"ダウンロードに失敗しました（HTTP 503）"_s, u"下載失敗（HTTP 503）"_s);
    // A fixed sentence with no detail from the error.
    addCase("DownloadError.sizeMismatch", thrown(DownloadError::sizeMismatch()),
            u"The download did not match its size; try again"_s, u"下载的文件大小不对，请重试"_s,
            u"ダウンロードしたファイルのサイズが一致しません。もう一度お試しください"_s,
            u"下載的檔案大小不對，請重試"_s);
    // A fixed sentence naming the SHA-256 check, with no detail from the error.
    addCase(
        "DownloadError.checksumMismatch", thrown(DownloadError::checksumMismatch()),
        u"The download is damaged (SHA-256 mismatch); try again"_s,
        u"下载的文件已损坏（SHA-256 不一致），请重试"_s,
        u"ダウンロードしたファイルが破損しています（SHA-256が一致しません）。もう一度お試しください"_s,
        u"下載的檔案已損壞（SHA-256 不一致），請重試"_s);
    // A fixed sentence with no detail from the error.
    addCase("DownloadError.tooLarge", thrown(DownloadError::tooLarge()),
            u"The download is larger than expected"_s, u"下载的文件比预期大"_s,
            u"ダウンロードしたファイルが想定より大きくなっています"_s, u"下載的檔案比預期大"_s);
    // Unlike StoreAPIError.offline, this text asks to retry the download.
    addCase("DownloadError.offline", thrown(DownloadError::offline()),
            u"The download stopped; check the connection and try again"_s,
            u"下载中断，请检查网络后重试"_s,
            u"ダウンロードが中断されました。ネットワーク接続を確認して、もう一度お試しください"_s,
            u"下載中斷，請檢查網路後重試"_s);

    // The launcher's self-update; the required system is named by its C library.
    addCase("UpdateError.feed", thrown(UpdateError::feed("HTTP 500")),
            u"Cannot check for updates: HTTP 500"_s, u"无法检查更新：HTTP 500"_s,
            u"更新を確認できません：HTTP 500"_s, u"無法檢查更新：HTTP 500"_s);
    // The version string "2.38" is placed inside the sentence in every language.
    addCase("UpdateError.incompatible", thrown(UpdateError::incompatible("2.38")),
            u"The new version needs the GNU C Library 2.38 or later"_s,
            u"新版本需要 GNU C 库 2.38 或更高版本"_s,
            u"新しいバージョンにはGNU C ライブラリ 2.38以降が必要です"_s,
            u"新版本需要 GNU C 函式庫 2.38 或更高版本"_s);
    // English shows the reason alone, while the other languages put an "update cannot be
    // installed" lead-in before it.
    addCase("UpdateError.notInstallable",
            thrown(UpdateError::notInstallable("Morvex cannot replace itself here")),
            u"Morvex cannot replace itself here"_s,
            u"无法安装更新：Morvex cannot replace itself here"_s,
            u"更新をインストールできません：Morvex cannot replace itself here"_s,
            u"無法安裝更新：Morvex cannot replace itself here"_s);
    // Here English also keeps a lead-in before the detail, unlike notInstallable.
    addCase(
        "UpdateError.verification",
        thrown(UpdateError::verification("The signature does not match")),
        u"The update failed verification and was not installed: The signature does not match"_s,
        u"更新未通过校验，没有安装：The signature does not match"_s,
        u"更新の検証に失敗したため、インストールされませんでした：The signature does not match"_s,
        u"更新未通過驗證，沒有安裝：The signature does not match"_s);
    // A fixed sentence with no detail from the error.
    addCase("UpdateError.noRelease", thrown(UpdateError::noRelease()),
            u"No version is published yet"_s, u"还没有发布任何版本"_s,
            u"公開されたバージョンはまだありません"_s, u"還沒有發佈任何版本"_s);
    // Simplified and Traditional Chinese share one text here.
    addCase("UpdateError.notNewer", thrown(UpdateError::notNewer()),
            u"This version is up to date"_s, u"已是最新版本"_s, u"このバージョンは最新です"_s,
            u"已是最新版本"_s);

    // Card flashing: the fixed authorization text replaces whatever the tool said.
    addCase("FlashError.release", thrown(FlashError::release("the signature does not match")),
            u"Cannot use the Morvex OS release: the signature does not match"_s,
            u"无法使用这个 Morvex OS 版本：the signature does not match"_s,
            u"このMorvex OSリリースを使用できません：the signature does not match"_s,
            u"無法使用這個 Morvex OS 版本：the signature does not match"_s);
    // English shows only the tool's words; the other languages put a "write failed" lead-in before
    // them.
    addCase("FlashError.write", thrown(FlashError::write("The card stopped at byte 512")),
            u"The card stopped at byte 512"_s, u"刷写失败：The card stopped at byte 512"_s,
            u"カードへの書き込みに失敗しました：The card stopped at byte 512"_s,
            u"刷寫失敗：The card stopped at byte 512"_s);
    // The tool's exit text shows in no language; logDescriptions checks that the log keeps it.
    addCase("FlashError.authorization", thrown(FlashError::authorization("pkexec exited with 126")),
            u"Administrator authorization was not given; nothing was written"_s,
            u"没有获得管理员授权，没有写入任何内容"_s,
            u"管理者の承認が得られなかったため、書き込みは行われませんでした"_s,
            u"沒有獲得管理員授權，沒有寫入任何內容"_s);
    // Every language, English included, keeps the missing path after the fixed explanation.
    addCase("FlashError.helperNotInstalled",
            thrown(FlashError::helperNotInstalled("/usr/libexec/morvex-authopen is missing")),
            u"Writing cards needs the card helper installed once by an administrator (sudo "
            u"packaging/install-helper); nothing was written: /usr/libexec/morvex-authopen is "
            u"missing"_s,
            u"写入卡片需要管理员先安装一次辅助程序（sudo packaging/install-helper），没有写入任何内"
            u"容：/usr/libexec/morvex-authopen is missing"_s,
            u"カードに書き込むには、管理者がヘルパーを一度インストールする必要があります（sudo "
            u"packaging/install-helper）。書き込みは行われませんでした：/usr/libexec/"
            u"morvex-authopen is missing"_s,
            u"寫入卡片需要管理員先安裝一次輔助程式（sudo packaging/install-helper），沒有寫入任何內"
            u"容：/usr/libexec/morvex-authopen is missing"_s);
    // Simplified and Traditional Chinese share one text here.
    addCase("FlashError.cancelled", thrown(FlashError::cancelled()), u"Cancelled"_s, u"已取消"_s,
            u"キャンセルしました"_s, u"已取消"_s);

    // Profiles.
    addCase("ProfileError.badName", thrown(ProfileError::badName("A profile needs a name")),
            u"A profile needs a name"_s, u"名称不可用：A profile needs a name"_s,
            u"この名前は使えません：A profile needs a name"_s,
            u"無法使用此名稱：A profile needs a name"_s);
    // Japanese quotes the name with corner brackets; the other languages place it in the sentence
    // unquoted.
    addCase("ProfileError.taken", thrown(ProfileError::taken("Kai")),
            u"A profile is already called Kai"_s, u"已有名为 Kai 的 Profile"_s,
            u"「Kai」という名前のプロフィールはすでにあります"_s, u"已有名為 Kai 的 Profile"_s);
    // The profile id is shown exactly as given.
    addCase("ProfileError.notFound", thrown(ProfileError::notFound("0123456789abcdef")),
            u"No profile 0123456789abcdef"_s, u"没有 Profile 0123456789abcdef"_s,
            u"プロフィール0123456789abcdefが見つかりません"_s, u"沒有 Profile 0123456789abcdef"_s);
    // Same pattern as PackageError.io: the message alone in English, with a lead-in elsewhere.
    addCase("ProfileError.io", thrown(ProfileError::io("Permission denied")),
            u"Permission denied"_s, u"文件操作失败：Permission denied"_s,
            u"ファイル操作に失敗しました：Permission denied"_s,
            u"檔案操作失敗：Permission denied"_s);
    // A fixed sentence with no detail from the error.
    addCase("ProfileError.isCurrent", thrown(ProfileError::isCurrent()),
            u"The profile in use cannot be deleted; switch to another one first"_s,
            u"不能删除正在使用的 Profile，请先切换到其他 Profile"_s,
            u"使用中のプロフィールは削除できません。先に別のプロフィールに切り替えてください"_s,
            u"不能刪除正在使用的 Profile，請先切換到其他 Profile"_s);

    // Signatures: the English description, behind a lead-in elsewhere.
    const std::pair<SignatureError::Kind, QString> signatureCases[] = {
        {SignatureError::Kind::badKey, u"The trusted signing key cannot be read"_s},
        {SignatureError::Kind::malformed, u"The signature cannot be read"_s},
        {SignatureError::Kind::untrustedSigner,
         u"The signature is not from the Morvex release key"_s},
        {SignatureError::Kind::wrongNamespace, u"The signature is for another purpose"_s},
        {SignatureError::Kind::invalid, u"The signature does not match"_s},
    };
    // Each of the five kinds adds four rows; the kind alone picks the description, since
    // SignatureError is built from the kind with no text.
    for (const auto& [kind, description] : signatureCases) {
        // The description is added to the row name because every row name must be unique.
        const QByteArray name = "SignatureError " + description.toUtf8();
        addCase(name.constData(), thrown(SignatureError(kind)), description,
                u"签名校验失败："_s + description, u"署名の検証に失敗しました："_s + description,
                u"簽章驗證失敗："_s + description);
    }

    // Errors of no family describe themselves, the same in every language.
    addUntranslated("TransportError", thrown(TransportError(TransportError::Code::timedOut)),
                    u"The request timed out"_s);
    // The expected text is the given context, a colon, and the system's message for ENOENT.
    addUntranslated("system_error",
                    thrown(std::system_error(ENOENT, std::generic_category(), "open settings.ini")),
                    u"open settings.ini: No such file or directory"_s);
    // This bare Cancelled type reads in lower case everywhere, unlike FlashError.cancelled.
    addUntranslated("Cancelled", thrown(Cancelled()), u"cancelled"_s);

    // File-system errors: the paths and the system's message, without the
    // library's lead-in, wording and brackets.
    addUntranslated("filesystem_error, one path",
                    thrown(fs::filesystem_error("cannot create directories",
                                                fs::path(u8"/data/我的 games/launcher"),
                                                std::make_error_code(std::errc::not_a_directory))),
                    u"/data/我的 games/launcher: Not a directory"_s);
    // Two paths are joined with a comma and a space before the system's message.
    addUntranslated("filesystem_error, two paths",
                    thrown(fs::filesystem_error("cannot rename", "/data/a", "/data/b",
                                                std::make_error_code(std::errc::file_exists))),
                    u"/data/a, /data/b: File exists"_s);
    // With no path, only the system's message is left.
    addUntranslated(
        "filesystem_error, no path",
        thrown(fs::filesystem_error("cannot get current path",
                                    std::make_error_code(std::errc::permission_denied))),
        u"Permission denied"_s);
}

// Each row checks a single error in a single language.
void ErrorMessageTests::everyCaseInEveryLanguage() {
    QFETCH(std::exception_ptr, error);
    QFETCH(Language, language);
    QFETCH(QString, expected);
    QCOMPARE(errorMessage(error, language), expected);
}

// These calls pass the error value itself rather than an exception_ptr, and the expected texts
// equal the English rows above.
void ErrorMessageTests::systemLanguageGivesEnglish() {
    QCOMPARE(errorMessage(StoreAPIError::offline(), Language::system),
             u"The Morvex Store cannot be reached; check the connection"_s);
    QCOMPARE(errorMessage(FlashError::cancelled(), Language::system), u"Cancelled"_s);
    QCOMPARE(errorMessage(ProfileError::badName("A profile needs a name"), Language::system),
             u"A profile needs a name"_s);
}

// A thrown int and an empty exception_ptr both give the English "Unknown error", even when
// Japanese is asked for.
void ErrorMessageTests::unknownErrorsNeverFail() {
    QCOMPARE(errorMessage(std::make_exception_ptr(42), Language::japanese), u"Unknown error"_s);
    QCOMPARE(errorMessage(std::exception_ptr(), Language::english), u"Unknown error"_s);
}

// errorDescription takes no language; each row gives the text expected in the log.
void ErrorMessageTests::logDescriptions_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("expected");
    // The log keeps the tool's words that the user's fixed text leaves out.
    QTest::newRow("FlashError.authorization")
        << thrown(FlashError::authorization("pkexec: dismissed")) << u"pkexec: dismissed"_s;
    // For file-system errors, the log text is the same as the text the user sees.
    QTest::newRow("filesystem_error")
        << thrown(fs::filesystem_error("cannot create directories", "/data/p/launcher",
                                       std::make_error_code(std::errc::not_a_directory)))
        << u"/data/p/launcher: Not a directory"_s;
    // A thrown value that is not an exception still gives a description instead of failing.
    QTest::newRow("not an exception") << std::make_exception_ptr(42) << u"Unknown error"_s;
}

// Compares the log description of each row.
void ErrorMessageTests::logDescriptions() {
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, expected);
    QCOMPARE(errorDescription(error), expected);
}

// QTEST_GUILESS_MAIN runs without a GUI application object, since only strings are built here.
QTEST_GUILESS_MAIN(ErrorMessageTests)
#include "ErrorMessageTests.moc"
