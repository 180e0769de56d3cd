/*
 * Describes the window's custom widgets to screen readers through Qt's accessibility interfaces.
 * `install_accessibility` registers `describe` as a factory, which Qt calls with an object to get
 * an interface for it. The interfaces keep no copies: roles, names and states are read from the
 * widget at each query, so they follow its current content.
 */
#include "settings/qt/accessible.hpp"

#include <QAccessibleWidget>

#include "settings/qt/lazy_list.hpp"
#include "settings/qt/widgets.hpp"

namespace parlow::settings::qt {
namespace {

// An element without a role of its own is reported as Client, Qt's general role for a client area.
QAccessible::Role qt_role(el::Role role) {
    switch (role) {
        case el::Role::Button:
            return QAccessible::Button;
        case el::Role::PageTab:
            return QAccessible::PageTab;
        case el::Role::CheckBox:
            return QAccessible::CheckBox;
        case el::Role::ListItem:
            return QAccessible::ListItem;
        case el::Role::None:
            break;
    }
    return QAccessible::Client;
}

// Presents a button, page tab or check box as one pressable element, with the widget's `access()`
// record deciding which.
class ButtonAccessible : public QAccessibleWidget {
  public:
    explicit ButtonAccessible(ButtonWidget* button) : QAccessibleWidget(button) {}

    QAccessible::Role role() const override { return qt_role(button()->access().role); }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
            case QAccessible::Name:
                return button()->name();
            case QAccessible::Description:
                return QString::fromStdString(button()->access().description);
            default:
                return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const el::Access& access = button()->access();
        // One `checked` flag serves two roles: a check box reports it as checked, a page tab as
        // selected. Other roles report neither.
        if (access.role == el::Role::CheckBox) {
            state.checkable = true;
            state.checked = access.checked;
        } else if (access.role == el::Role::PageTab) {
            state.selectable = true;
            state.selected = access.checked;
        }
        // Replaces the base class's value, so that this state agrees with the actions offered
        // below.
        state.disabled = !button()->pressable();
        return state;
    }

    // What it shows inside is already its name.
    int childCount() const override { return 0; }
    // These two must agree with the child count of zero.
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (button()->pressable()) {
            // Put first, ahead of the base class's actions, and left out while the button cannot
            // be pressed.
            names.prepend(button()->access().role == el::Role::CheckBox ? toggleAction()
                                                                    : pressAction());
        }
        return names;
    }

    void doAction(const QString& action) override {
        // Either name presses the button, whichever role it has. Pressability is tested again
        // because it may have changed since the names were read.
        if ((action == pressAction() || action == toggleAction()) && button()->pressable()) {
            button()->press();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

  private:
    ButtonWidget* button() const { return static_cast<ButtonWidget*>(widget()); }
};

// Static text whose accessible name is the text it shows.
class TextAccessible : public QAccessibleWidget {
  public:
    explicit TextAccessible(TextWidget* text) : QAccessibleWidget(text, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            return QString::fromStdString(static_cast<TextWidget*>(widget())->content());
        }
        return QAccessibleWidget::text(kind);
    }
};

// Like the button's interface, but it leaves the children visible, so the elements inside can
// still be reached.
class ContainerAccessible : public QAccessibleWidget {
  public:
    explicit ContainerAccessible(ContainerWidget* container) : QAccessibleWidget(container) {}

    QAccessible::Role role() const override { return qt_role(container()->access().role); }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
            case QAccessible::Name:
                return QString::fromStdString(container()->access().name);
            case QAccessible::Description:
                return QString::fromStdString(container()->access().description);
            default:
                return QAccessibleWidget::text(kind);
        }
    }

  private:
    // The cast holds because the constructor takes only a ContainerWidget.
    ContainerWidget* container() const { return static_cast<ContainerWidget*>(widget()); }
};

// Qt takes over the returned interface, so nothing here deletes it. Null means the object is not
// one of these widgets, and Qt goes on to its other ways of describing it.
QAccessibleInterface* describe(const QString&, QObject* object) {
    if (auto* button = dynamic_cast<ButtonWidget*>(object)) {
        return new ButtonAccessible(button);
    }
    if (auto* text = dynamic_cast<TextWidget*>(object)) {
        return new TextAccessible(text);
    }
    if (auto* container = dynamic_cast<ContainerWidget*>(object)) {
        return new ContainerAccessible(container);
    }
    if (auto* list = dynamic_cast<LazyColumnWidget*>(object)) {
        return new QAccessibleWidget(list, QAccessible::List);
    }
    return nullptr;
}

}  // namespace

void install_accessibility() {
    // A static's initialiser runs once, so calling this again does nothing.
    static const bool installed = [] {
        QAccessible::installFactory(describe);
        return true;
    }();
    (void)installed;
}

}  // namespace parlow::settings::qt
