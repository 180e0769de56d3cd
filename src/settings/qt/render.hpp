#pragma once

#include <QWidget>
#include <vector>

#include "settings/qt/widgets.hpp"
#include "settings/views/element.hpp"

// Turns the views' element tree into widgets. A widget at the same place of
// the tree, of the same kind, is kept and only told what changed, so typing,
// the cursor, the selection, scrolling and the focus survive every rebuild.
namespace parlow::settings::qt {

class Renderer {
  public:
    // The tree is drawn inside `host`, which gets a layout of its own.
    Renderer(QWidget* host, Dispatch dispatch);

    void render(const Element& root);
    // Repaints everything when the theme is another one.
    void set_theme(const Theme& theme);
    const Theme& theme() const { return shared_.theme; }

    // Moves the keyboard focus to the next or previous control in reading
    // order, wrapping around; from nowhere, to the first or the last.
    void move_focus(bool forward);

    QWidget* root() const { return root_; }
    // Every control that Tab reaches (fields, buttons, lists), in reading order.
    std::vector<QWidget*> focus_chain() const;
    ScrollWidget* scroll() const { return scroll_; }

  private:
    // New widgets are made as children of `parent`, so no subtree is moved later.
    QWidget* build(const Element& element, QWidget* existing, QWidget* parent);
    void place_children(BoxWidget* box, const Elements& children, bool vertical, float spacing,
                        bool center_y);
    QWidget* single_child(QWidget* holder, QWidget* old, const Element& element);

    QWidget* host_;
    Shared shared_;
    QWidget* root_ = nullptr;
    ScrollWidget* scroll_ = nullptr;
};

}  // namespace parlow::settings::qt
