/*
 * Plugs AccessibleElement into Qt's accessibility through a factory. For any widget that has an
 * element child, the factory returns an ElementInterface instead of Qt's default description. The
 * interface defers to QAccessibleWidget and then overlays the element's role, selected state,
 * extra actions and child filtering. of() installs the factory, creates the element as a named
 * direct child and drops any description Qt already cached, so the next query goes through the
 * factory. find() locates the element again by that object name.
 */
#include "MorvexUI/Common/AccessibleElement.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace morvex {

namespace {

class ElementInterface : public QAccessibleWidget {
public:
    ElementInterface(QWidget* widget, AccessibleElement* element)
        : QAccessibleWidget(widget), element_(element) {}

    QAccessible::Role role() const override {
        // With no role set, Qt's role for the widget stands.
        if (element_ && element_->role())
            return *element_->role();
        return QAccessibleWidget::role();
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // A selected state of none leaves Qt's state untouched; otherwise the widget is marked
        // selectable and selected or not.
        if (element_ && element_->selected()) {
            state.selectable = true;
            state.selected = *element_->selected();
        }
        return state;
    }

    // childCount(), child() and indexOfChild() all go through children(), so their indexes agree
    // with each other.
    int childCount() const override { return int(children().size()); }

    QAccessibleInterface* child(int index) const override {
        const auto shown = children();
        return index >= 0 && index < int(shown.size()) ? shown[std::size_t(index)] : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto shown = children();
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (shown[i] == child)
                return int(i);
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        // A folded element is one leaf to a hit test, whatever lies under the point.
        if (element_ && element_->foldsChildren())
            return nullptr;
        QAccessibleInterface* found = QAccessibleWidget::childAt(x, y);
        // A hit on a hidden part, or on anything outside the filtered list, counts as no child.
        return found != nullptr && indexOfChild(found) >= 0 ? found : nullptr;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // Element actions come after Qt's own, and a name Qt already offers is not listed twice.
        if (element_)
            for (const auto& action : element_->actions())
                if (!names.contains(action.name))
                    names << action.name;
        return names;
    }

    void doAction(const QString& name) override {
        if (element_)
            for (const auto& action : element_->actions())
                if (action.name == name) {
                    // The action may take the widget away.
                    const auto run = action.run;
                    run();
                    return;
                }
        // Names with no matching element action go to Qt's own actions.
        QAccessibleWidget::doAction(name);
    }

private:
    std::vector<QAccessibleInterface*> children() const {
        std::vector<QAccessibleInterface*> shown;
        if (element_ && element_->foldsChildren())
            return shown;
        const int count = QAccessibleWidget::childCount();
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface* child = QAccessibleWidget::child(i);
            // Hidden parts are matched by the child interface's object against the element's list.
            if (child != nullptr && !(element_ && element_->isHidden(child->object())))
                shown.push_back(child);
        }
        return shown;
    }

    // The element goes before the widget's interface when the widget is destroyed.
    QPointer<AccessibleElement> element_;
};

QAccessibleInterface* elementFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr)
        return nullptr;
    // Returning null for widgets without an element leaves them to Qt's usual description.
    AccessibleElement* element = AccessibleElement::find(widget);
    return element != nullptr ? new ElementInterface(widget, element) : nullptr;
}

} // namespace

AccessibleElement::AccessibleElement(QWidget* widget) : QObject(widget), widget_(widget) {
    // This fixed name is what find() looks for among direct children only, so an element on a
    // child widget is never taken for its parent's.
    setObjectName(QStringLiteral("accessibleElement"));
}

AccessibleElement* AccessibleElement::find(const QObject* widget) {
    return widget != nullptr ? widget->findChild<AccessibleElement*>(
                                   QStringLiteral("accessibleElement"), Qt::FindDirectChildrenOnly)
                             : nullptr;
}

void AccessibleElement::install() {
    // The static's initialiser runs once per process, so repeated calls from of() do not install
    // the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(elementFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

AccessibleElement* AccessibleElement::of(QWidget* widget) {
    install();
    // A second of() on the same widget returns the existing element rather than making another.
    if (AccessibleElement* element = find(widget))
        return element;
    auto* element = new AccessibleElement(widget);
    // A description made before the element is Qt's own.
    dropForeignInterface<ElementInterface>(widget);
    return element;
}

void AccessibleElement::setSelected(std::optional<bool> selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    // Only the selected bit is flagged as changed; an unchanged value returned above without
    // sending any event.
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(widget_, changed);
    QAccessible::updateAccessibility(&event);
}

void AccessibleElement::setHidden(QWidget* child, bool hidden) {
    // Removes any entry for this child and every null entry left by destroyed widgets before
    // adding, so hiding one part twice leaves a single entry.
    hidden_.removeAll(QPointer<QWidget>(child));
    hidden_.removeAll(QPointer<QWidget>());
    if (hidden)
        hidden_.append(child);
}

bool AccessibleElement::isHidden(const QObject* child) const {
    for (const QPointer<QWidget>& widget : hidden_)
        if (widget == child)
            return true;
    return false;
}

} // namespace morvex
