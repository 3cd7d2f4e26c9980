/*
 * Tests FlashError's texts and PreparedImage equality. For each factory, what() gives the English
 * text, and flashErrorMessage picks a language by index: 0 and 1 give English, 2 Japanese, 3
 * Simplified Chinese and 4 Traditional Chinese. Image, disk, write and verify errors add a
 * localized prefix in front of the untranslated message, and release errors add their own prefix.
 * Authorization keeps its raw detail in what() but shows a fixed text to the user.
 */
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Flash/PreparedImage.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

using Kind = FlashError::Kind;

// One factory result with its English what() text and the expected text for each translated index.
struct MessageCase {
    FlashError error;
    std::string en; // what() and the English user text
    std::string ja;
    std::string zhHans;
    std::string zhHant;
};

TEST(FlashError, DescribesEveryCaseInEveryLanguage) {
    // Text passed to a factory, such as "busy" or "no R36S image", stays untranslated inside the
    // localized wording.
    const MessageCase cases[] = {
        {FlashError::release("no R36S image"), "Cannot use the Morvex OS release: no R36S image",
         "このMorvex OSリリースを使用できません：no R36S image",
         "无法使用这个 Morvex OS 版本：no R36S image",
         "無法使用這個 Morvex OS 版本：no R36S image"},
        {FlashError::image("The image is not gzip"), "The image is not gzip",
         "カードへの書き込みに失敗しました：The image is not gzip",
         "刷写失败：The image is not gzip", "刷寫失敗：The image is not gzip"},
        {FlashError::disk("busy"), "busy", "カードへの書き込みに失敗しました：busy",
         "刷写失败：busy", "刷寫失敗：busy"},
        {FlashError::write("The card ended at byte 512"), "The card ended at byte 512",
         "カードへの書き込みに失敗しました：The card ended at byte 512",
         "刷写失败：The card ended at byte 512", "刷寫失敗：The card ended at byte 512"},
        {FlashError::verify("x"), "x", "カードへの書き込みに失敗しました：x", "刷写失败：x",
         "刷寫失敗：x"},
        {FlashError::cardChanged(),
         "The card changed since it was confirmed; nothing was written. Choose the card and "
         "confirm again.",
         "確認後にカードが変わったため、書き込みは行われませんでした。カードを選び直して確認してく"
         "ださい。",
         "确认之后卡片发生了变化，没有写入任何内容。请重新选择并确认卡片。",
         "確認之後卡片發生了變化，沒有寫入任何內容。請重新選擇並確認卡片。"},
        {FlashError::cancelled(), "Cancelled", "キャンセルしました", "已取消", "已取消"},
        {FlashError::updateIncompatible(),
         "The card and image need matching Morvex OS partitions and the local profiles layout. "
         "Nothing was written.",
         "カードとイメージのMorvex "
         "OSパーティションおよびローカルプロフィールの構成が一致している必要があります。書き込み"
         "は行われませんでした。",
         "卡片与镜像须使用相同的 Morvex OS 分区及本地用户资料布局。没有写入任何内容。",
         "卡片與映像檔須使用相同的 Morvex OS 分割區及本機使用者資料配置。沒有寫入任何內容。"},
        {FlashError::updateBootFiles(),
         "Use the Morvex OS update script to keep setup.ini and authorized_keys on the boot "
         "partition. Nothing was written.",
         "起動パーティションのsetup.iniとauthorized_keysを保持するには、Morvex "
         "OS更新スクリプトを使ってください。書き込みは行われませんでした。",
         "请使用 Morvex OS 更新脚本保留启动分区上的 setup.ini 和 "
         "authorized_keys。没有写入任何内容。",
         "請使用 Morvex OS 更新指令碼保留開機分割區上的 setup.ini 和 "
         "authorized_keys。沒有寫入任何內容。"},
        {FlashError::helperNotInstalled("/usr/libexec is a symbolic link"),
         "Writing cards needs the card helper installed once by an administrator (sudo "
         "packaging/install-helper); nothing was written: /usr/libexec is a symbolic link",
         "カードに書き込むには、管理者がヘルパーを一度インストールする必要があります（sudo "
         "packaging/install-helper）。書き込みは行われませんでした：/usr/libexec is a symbolic "
         "link",
         "写入卡片需要管理员先安装一次辅助程序（sudo packaging/install-helper），没有写入任何内容："
         "/usr/libexec is a symbolic link",
         "寫入卡片需要管理員先安裝一次輔助程式（sudo packaging/install-helper），沒有寫入任何內容："
         "/usr/libexec is a symbolic link"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.en);
        EXPECT_EQ(c.error.what(), c.en);
        // Indices 0 and 1 both give the English text.
        EXPECT_EQ(flashErrorMessage(c.error, 0), c.en);
        EXPECT_EQ(flashErrorMessage(c.error, 1), c.en);
        EXPECT_EQ(flashErrorMessage(c.error, 2), c.ja);
        EXPECT_EQ(flashErrorMessage(c.error, 3), c.zhHans);
        EXPECT_EQ(flashErrorMessage(c.error, 4), c.zhHant);
    }
}

// what() keeps the detail from pkexec for logs, while every user text is fixed and drops that
// detail.
TEST(FlashError, AuthorizationShowsItsFixedTextButDescribesItsOwnMessage) {
    FlashError error = FlashError::authorization("pkexec exited with status 126");
    EXPECT_STREQ(error.what(), "pkexec exited with status 126");
    EXPECT_EQ(error.kind(), Kind::authorization);
    EXPECT_EQ(flashErrorMessage(error, 1),
              "Administrator authorization was not given; nothing was written");
    EXPECT_EQ(flashErrorMessage(error, 2),
              "管理者の承認が得られなかったため、書き込みは行われませんでした");
    EXPECT_EQ(flashErrorMessage(error, 3), "没有获得管理员授权，没有写入任何内容");
    EXPECT_EQ(flashErrorMessage(error, 4), "沒有獲得管理員授權，沒有寫入任何內容");
}

// Equality takes releaseTag into account: setting it makes the records differ, and resetting it
// makes them equal again.
TEST(PreparedImage, RecordsDifferingOnlyInReleaseTagAreUnequal) {
    PreparedImage local{"/cache/local/card.img", 3, std::string(64, 'a'), true, std::nullopt};
    PreparedImage release = local;
    release.releaseTag = "v1.4.0";
    EXPECT_NE(local, release);
    release.releaseTag.reset();
    EXPECT_EQ(local, release);
}

} // namespace
} // namespace morvex
