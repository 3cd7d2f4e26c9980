#pragma once

#include <QAccessible>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace morvex {

// How one of our own plain widgets (a card, a row, a panel) appears to
// screen readers where Qt's description of a QWidget falls short: its role,
// named actions beside Qt's own, the selected state, and which of its parts
// are folded into it or hidden because the element already says their words.
// Only for widgets whose class Qt describes as a plain widget: the element
// replaces Qt's own description of it.
class AccessibleElement : public QObject {
    Q_OBJECT
public:
    struct Action {
        QString name; // what a screen reader offers, in the UI language
        std::function<void()> run;
    };

    // Lets Qt ask for elements. Once, before the first widget is made, so no
    // widget keeps a description Qt made without them; of() installs it too.
    static void install();

    // The widget's element, made on first use and owned by the widget.
    static AccessibleElement* of(QWidget* widget);
    // The widget's element, or none.
    static AccessibleElement* find(const QObject* widget);

    std::optional<QAccessible::Role> role() const { return role_; }
    void setRole(QAccessible::Role role) { role_ = role; }

    // None: not selectable; otherwise selectable, selected or not.
    std::optional<bool> selected() const { return selected_; }
    void setSelected(std::optional<bool> selected);

    // The widget's parts are not elements of their own.
    bool foldsChildren() const { return folds_; }
    void setFoldsChildren(bool folds) { folds_ = folds; }

    // One part hidden from screen readers, or shown again.
    void setHidden(QWidget* child, bool hidden);
    bool isHidden(const QObject* child) const;

    const std::vector<Action>& actions() const { return actions_; }
    void setActions(std::vector<Action> actions) { actions_ = std::move(actions); }

private:
    explicit AccessibleElement(QWidget* widget);

    QWidget* widget_;
    std::optional<QAccessible::Role> role_;
    std::optional<bool> selected_;
    bool folds_ = false;
    QList<QPointer<QWidget>> hidden_;
    std::vector<Action> actions_;
};

// Qt keeps the first description it makes of an object, even one made before
// the factory that knows the object could answer: a constructor that sets a
// model or a text already asks while a screen reader listens. Drops such a
// description (any that is not an Ours), so the next question gets ours.
template <class Ours> void dropForeignInterface(QObject* object) {
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(object);
    if (made != nullptr && dynamic_cast<Ours*>(made) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace morvex
