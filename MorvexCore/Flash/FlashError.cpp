/*
 * Maps each FlashError kind to user text in four languages. It builds both the English text handed
 * to Error and the localized text of flashErrorMessage. Both read the same table, indexed by the
 * enum's value, and each row either leads a carried message or replaces it entirely.
 */
#include "MorvexCore/Flash/FlashError.h"

#include <array>
#include <string_view>

namespace morvex {

namespace {

// One row per case. A row that carries the message puts its text in front of
// it; the others are the whole text.
struct Texts {
    bool leadsMessage;
    std::string_view en;
    std::string_view zhHans;
    std::string_view ja;
    std::string_view zhHant;
};

// English has no lead, so image, disk, write and verify errors show their carried message alone in
// English. The other languages put their lead in front of it.
constexpr std::string_view failedLeadEn = "";
constexpr std::string_view failedLeadZhHans = "刷写失败：";
constexpr std::string_view failedLeadJa = "カードへの書き込みに失敗しました：";
constexpr std::string_view failedLeadZhHant = "刷寫失敗：";

constexpr Texts failedTexts{true, failedLeadEn, failedLeadZhHans, failedLeadJa, failedLeadZhHant};

// Indexed by FlashError::Kind.
constexpr std::array<Texts, 11> userTexts{{
    // release
    {true, "Cannot use the Morvex OS release: ", "无法使用这个 Morvex OS 版本：",
     "このMorvex OSリリースを使用できません：", "無法使用這個 Morvex OS 版本："},
    // image
    failedTexts,
    // disk
    failedTexts,
    // authorization: shown as one fixed text whatever the tool reported
    {false, "Administrator authorization was not given; nothing was written",
     "没有获得管理员授权，没有写入任何内容",
     "管理者の承認が得られなかったため、書き込みは行われませんでした",
     "沒有獲得管理員授權，沒有寫入任何內容"},
    // write
    failedTexts,
    // verify
    failedTexts,
    // cardChanged
    {false,
     "The card changed since it was confirmed; nothing was written. Choose the card and confirm "
     "again.",
     "确认之后卡片发生了变化，没有写入任何内容。请重新选择并确认卡片。",
     "確認後にカードが変わったため、書き込みは行われませんでした。カードを選び直して確認してくださ"
     "い。",
     "確認之後卡片發生了變化，沒有寫入任何內容。請重新選擇並確認卡片。"},
    // cancelled
    {false, "Cancelled", "已取消", "キャンセルしました", "已取消"},
    // updateIncompatible
    {false,
     "The card and image need matching Morvex OS partitions and the local profiles layout. "
     "Nothing was written.",
     "卡片与镜像须使用相同的 Morvex OS 分区及本地用户资料布局。没有写入任何内容。",
     "カードとイメージのMorvex "
     "OSパーティションおよびローカルプロフィールの構成が一致している必要があります。書き込みは行わ"
     "れませんでした。",
     "卡片與映像檔須使用相同的 Morvex OS 分割區及本機使用者資料配置。沒有寫入任何內容。"},
    // updateBootFiles
    {false,
     "Use the Morvex OS update script to keep setup.ini and authorized_keys on the boot "
     "partition. Nothing was written.",
     "请使用 Morvex OS 更新脚本保留启动分区上的 setup.ini 和 authorized_keys。没有写入任何内容。",
     "起動パーティションのsetup.iniとauthorized_keysを保持するには、Morvex "
     "OS更新スクリプトを使ってください。書き込みは行われませんでした。",
     "請使用 Morvex OS 更新指令碼保留開機分割區上的 setup.ini 和 "
     "authorized_keys。沒有寫入任何內容。"},
    // helperNotInstalled: names the one-time install step, then what is wrong
    {true,
     "Writing cards needs the card helper installed once by an administrator (sudo "
     "packaging/install-helper); nothing was written: ",
     "写入卡片需要管理员先安装一次辅助程序（sudo packaging/install-helper），没有写入任何内容：",
     "カードに書き込むには、管理者がヘルパーを一度インストールする必要があります（sudo "
     "packaging/install-helper）。書き込みは行われませんでした：",
     "寫入卡片需要管理員先安裝一次輔助程式（sudo packaging/install-helper），沒有寫入任何內容："},
}};

// Lookup is by the enum's integer value, so the rows must follow the enum's order. Adding a kind
// before helperNotInstalled raises its value and fails this check until a row is added.
static_assert(userTexts.size() ==
              static_cast<std::size_t>(FlashError::Kind::helperNotInstalled) + 1);

// Language 1 has no case of its own and reaches English through default, as does any unknown byte.
std::string_view pick(const Texts& texts, std::uint8_t language) {
    switch (language) {
    case 2:
        return texts.ja;
    case 3:
        return texts.zhHans;
    case 4:
        return texts.zhHant;
    default:
        return texts.en;
    }
}

// For the five message cases the base text is the carried message itself, with no lead. So
// authorization keeps the tool's report here, although flashErrorMessage replaces it with fixed
// text. Other kinds use the English row, e.g. release("bad tag") gives "Cannot use the Morvex OS
// release: bad tag".
std::string describe(FlashError::Kind kind, const std::string& message) {
    switch (kind) {
    case FlashError::Kind::image:
    case FlashError::Kind::disk:
    case FlashError::Kind::authorization:
    case FlashError::Kind::write:
    case FlashError::Kind::verify:
        return message;
    default:
        break;
    }
    const Texts& texts = userTexts[static_cast<std::size_t>(kind)];
    std::string text(texts.en);
    if (texts.leadsMessage)
        text += message;
    return text;
}

} // namespace

FlashError::FlashError(Kind kind, std::string message)
    : Error(describe(kind, message)), kind_(kind), payload_(std::move(message)) {}

// Does the same lookup in the chosen language. For example, image("no space") with language 3
// gives the Simplified Chinese lead followed by "no space". cardChanged gives only its fixed text,
// since its payload is empty and its row carries no message.
std::string flashErrorMessage(const FlashError& error, std::uint8_t language) {
    const Texts& texts = userTexts[static_cast<std::size_t>(error.kind())];
    std::string text(pick(texts, language));
    if (texts.leadsMessage)
        text += error.payload();
    return text;
}

} // namespace morvex
