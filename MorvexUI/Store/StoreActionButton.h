#pragma once

#include "MorvexCore/Store/StoreSummary.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <vector>

class QHBoxLayout;

namespace morvex {

class AppModel;
class StoreModel;

// What the user can do with a Store item on this computer, in one control:
// follow its install, update it, play or open it, see that an app with its
// id came from elsewhere, get it, or see that it runs only on handhelds.
// The form is chosen again whenever the models change.
class StoreActionButton : public QWidget {
    Q_OBJECT

public:
    enum class Form { progress, update, play, open, installed, get, handheld };

    StoreActionButton(AppModel& model, StoreSummary item, bool large, QWidget* parent = nullptr);

    Form form() const { return form_; }
    // The fraction the progress ring shows; 0 in the other forms.
    double fraction() const;
    // The text shown (button title, "Installed" or the badge), empty for the ring.
    QString text() const;

private:
    void watchStore();
    void refresh();
    Form chooseForm() const;
    void build(Form form);
    void act();

    AppModel& model_;
    StoreSummary item_;
    bool large_;
    Form form_ = Form::get;
    bool built_ = false;
    QHBoxLayout* layout_;
    QWidget* content_ = nullptr;
    QPointer<StoreModel> store_;
    std::vector<QMetaObject::Connection> storeConnections_;
};

} // namespace morvex
