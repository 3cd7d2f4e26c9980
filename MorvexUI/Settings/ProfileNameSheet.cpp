/*
 * Builds a window-modal sheet that asks for a profile name. The request decides the mode: with a
 * profile it renames and starts from the given name, and without one it creates. Each edit of the
 * field runs check, which asks Profiles::nameProblem about the text, then shows the message and
 * enables or disables the confirm button. Confirming runs submit, which checks the name again and
 * asks AppModel to rename or create. The sheet accepts, and so closes, only when the model reports
 * success.
 */
#include "MorvexUI/Settings/ProfileNameSheet.h"

#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Model/AppModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvex {

ProfileNameSheet::ProfileNameSheet(AppModel& app, NamingRequest request, QWidget* parent)
    : QDialog(parent), app_(app), request_(std::move(request)) {
    setObjectName("profileNameSheet");
    setWindowModality(Qt::WindowModal);
    const Localizer l = app.localizer();
    // A request that carries a profile means rename, and one without means create; this choice
    // sets both the title and the confirm button's text.
    const bool rename = request_.profile.has_value();
    const QString title =
        rename
            ? l.text("Rename Profile", "重命名 Profile", "プロフィール名を変更", "重新命名 Profile")
            : l.text("New Profile", "新建 Profile", "新規プロフィール", "新建 Profile");
    setWindowTitle(title);
    setFixedWidth(340);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* heading = new PlainLabel(title);
    heading->setObjectName("sheetTitle");
    heading->setFont(systemFont(19, QFont::Bold));
    column->addWidget(heading);

    field_ = new QLineEdit(request_.name);
    field_->setObjectName("profileNameField");
    field_->setPlaceholderText(l.text("Name", "名称", "名前", "名稱"));
    field_->setAccessibleName(field_->placeholderText());
    column->addWidget(field_);

    problem_ = new PlainLabel;
    problem_->setObjectName("profileNameProblem");
    problem_->setFont(captionFont());
    problem_->setWordWrap(true);
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x2c, 0x20));
    problem_->setPalette(red);
    column->addWidget(problem_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(l.text("Cancel", "取消", "キャンセル", "取消"));
    cancel_->setObjectName("cancelButton");
    // Without this, Cancel would become the default button while it has focus, and Return would
    // cancel instead of confirming.
    cancel_->setAutoDefault(false);
    confirm_ = new QPushButton(rename ? l.text("Rename", "重命名", "名前を変更", "重新命名")
                                      : l.text("Create", "创建", "作成", "創建"));
    confirm_->setObjectName("confirmButton");
    confirm_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    // Escape closes through QDialog::reject; Return reaches submit through the
    // default button, or from the field itself.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &ProfileNameSheet::submit);
    connect(field_, &QLineEdit::textChanged, this, &ProfileNameSheet::check);
    // Runs once before any typing, so the starting name sets the button and message; an empty name
    // for a new profile starts with the button disabled.
    check();
}

std::optional<std::string> ProfileNameSheet::problem() const {
    // A name another profile has breaks no rule: the model refuses it on
    // confirming, with its notice in the UI language.
    return Profiles::nameProblem(field_->text().toStdString());
}

void ProfileNameSheet::check() {
    const QString name = field_->text();
    const std::optional<std::string> problem = this->problem();
    // The rule's own words, in English whatever the UI language; none for an
    // empty field, which only keeps the button disabled.
    problem_->setVisible(problem && !name.isEmpty());
    problem_->setText(problem ? QString::fromStdString(*problem) : QString());
    confirm_->setEnabled(!problem);
}

void ProfileNameSheet::submit() {
    const QString name = field_->text();
    // Checked again because submit is public and can be called while the confirm button is
    // disabled.
    if (problem())
        return;
    // A rename goes by the profile's id, not its name, so the old name plays no part in finding
    // it.
    const bool done = request_.profile ? app_.renameProfile(request_.profile->id, name)
                                       : app_.createProfile(name);
    // On a refusal the sheet stays open with the typed text, so the user can change the name and
    // try again.
    if (done)
        accept();
}

} // namespace morvex
