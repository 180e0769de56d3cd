/*
 * Walks an element tree alongside the widgets of the previous render, reusing a widget where its
 * class still fits and replacing it where not. render starts at the root, build picks the branch
 * for the node's kind, and place_children and single_child call build again for what lies inside.
 * Stretch and alignment come from the parent, the size policy from apply_lengths. Lazy lists call
 * back into build later, as they scroll, so the Renderer must outlive them. Moving the focus works
 * on the widgets as they stand at that moment.
 */
#include "settings/qt/render.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <optional>

#include "core/overloaded.hpp"
#include "settings/qt/accessible.hpp"
#include "settings/qt/lazy_list.hpp"

namespace parlow::settings::qt {
namespace {

// The width and height a node asks for.
Length width_of(const Element& element) {
    // A named overload wins over the generic one, so images, buttons and pick lists shrink. A new
    // kind of node would shrink here too without notice, whereas build has no fallback and would
    // not compile.
    return std::visit(Overloaded{
                          [](const el::Column& n) { return n.width; },
                          [](const el::Row& n) { return n.width; },
                          [](const el::Text& n) { return n.width; },
                          [](const el::Space& n) { return n.width; },
                          [](const el::Container& n) { return n.width; },
                          [](const el::TextInput& n) { return n.width; },
                          [](const el::Scroll&) { return Length::fill(); },
                          [](const el::LazyColumn&) { return Length::fill(); },
                          [](const auto&) { return Length::shrink(); },
                      },
                      element.node);
}

// A lazy list fills its width but shrinks here, because its height comes from its own size hint.
Length height_of(const Element& element) {
    return std::visit(Overloaded{
                          [](const el::Space& n) { return n.height; },
                          [](const el::Container& n) { return n.height; },
                          [](const el::Scroll&) { return Length::fill(); },
                          [](const auto&) { return Length::shrink(); },
                      },
                      element.node);
}

bool fills(Length length) {
    return length.kind == Length::Kind::Fill || length.kind == Length::Kind::Portion;
}

// At least 1 for a filling length, since a stretch of 0 beside stretched siblings gets no share of
// the spare room.
int stretch_of(Length length) {
    return fills(length) ? std::max(1, px(length.value)) : 0;
}

// Sets or clears a fixed extent: a widget reused at another place of the
// tree must not keep the size it had there.
void fix_extent(QWidget* widget, bool horizontal, std::optional<int> extent) {
    // No extent means the limits Qt starts with, so clearing undoes an earlier fixed size. An
    // extent of 120 makes both limits 120, which pins the widget.
    int min = extent.value_or(0);
    int max = extent.value_or(QWIDGETSIZE_MAX);
    if (horizontal && (widget->minimumWidth() != min || widget->maximumWidth() != max)) {
        widget->setMinimumWidth(min);
        widget->setMaximumWidth(max);
    } else if (!horizontal && (widget->minimumHeight() != min || widget->maximumHeight() != max)) {
        widget->setMinimumHeight(min);
        widget->setMaximumHeight(max);
    }
}

std::optional<int> fixed_extent(Length length) {
    if (length.kind == Length::Kind::Fixed) {
        return px(length.value);
    }
    return std::nullopt;
}

// Sizes a widget by its lengths: fixed ones exactly, filling ones as wide as
// their layout lets them be, shrinking ones at their natural size. Widgets
// that set their own height leave `manage_height` off.
void apply_lengths(QWidget* widget, Length width, Length height, bool manage_height = true) {
    QSizePolicy policy = widget->sizePolicy();
    auto kind_for = [](Length length, QSizePolicy::Policy shrink) {
        if (length.kind == Length::Kind::Fixed) {
            return QSizePolicy::Fixed;
        }
        return fills(length) ? QSizePolicy::Ignored : shrink;
    };
    // A filling width ignores the size hint, so long content cannot push the layout wider. Ignored
    // may be left from a render in which this widget filled, so a shrinking width falls back to
    // Preferred instead of keeping it.
    QSizePolicy::Policy h = kind_for(width, policy.horizontalPolicy() == QSizePolicy::Ignored
                                                ? QSizePolicy::Preferred
                                                : policy.horizontalPolicy());
    QSizePolicy::Policy v = height.kind == Length::Kind::Fixed ? QSizePolicy::Fixed
                            : fills(height)                    ? QSizePolicy::Expanding
                                                               : policy.verticalPolicy();
    if (h != policy.horizontalPolicy() || v != policy.verticalPolicy()) {
        policy.setHorizontalPolicy(h);
        policy.setVerticalPolicy(v);
        widget->setSizePolicy(policy);
    }
    fix_extent(widget, true, fixed_extent(width));
    if (manage_height) {
        fix_extent(widget, false, fixed_extent(height));
    }
}

// Null both when there is no widget yet and when it is of another class, so one test covers both
// cases.
template <class W>
W* reuse(QWidget* existing) {
    return dynamic_cast<W*>(existing);
}

// Hidden at once, deleted by the event loop. It keeps its parent until then:
// taking it out of the window would walk the window's whole focus chain.
void drop(QWidget* widget) {
    if (widget) {
        widget->hide();
        widget->deleteLater();
    }
}

}  // namespace

// The host must not have a layout yet: Qt refuses a second one, and render adds the root to the
// host's layout. The light theme holds until set_theme gives another.
Renderer::Renderer(QWidget* host, Dispatch dispatch) : host_(host) {
    install_accessibility();
    shared_.dispatch = std::move(dispatch);
    shared_.theme = parlow_light();
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Themes are told apart by name alone, so a theme needs a name of its own to take effect.
void Renderer::set_theme(const Theme& theme) {
    if (theme.name == shared_.theme.name) {
        return;
    }
    shared_.theme = theme;
    for (QWidget* widget : host_->findChildren<QWidget*>()) {
        if (auto* themed = dynamic_cast<Themed*>(widget)) {
            themed->theme_changed();
        }
        widget->update();
    }
}

// On the first render root_ is null, so build makes a widget and drop does nothing. Later a root
// of the same kind comes back as the same pointer and the layout is left alone.
void Renderer::render(const Element& root) {
    QWidget* built = build(root, root_, host_);
    if (built != root_) {
        drop(root_);
        root_ = built;
        host_->layout()->addWidget(root_);
    }
}

// Matches children by position, keeping kids[i], layout item i and children[i] in step. Taking the
// first of three like rows out of the tree therefore refills widgets 0 and 1 with the other two
// rows and drops widget 2.
void Renderer::place_children(BoxWidget* box, const Elements& children, bool vertical,
                              float spacing, bool center_y) {
    QBoxLayout* layout = box->box();
    if (layout->spacing() != px(spacing)) {
        layout->setSpacing(px(spacing));
    }
    std::vector<QWidget*>& kids = box->kids();
    for (size_t i = 0; i < children.size(); ++i) {
        QWidget* old = i < kids.size() ? kids[i] : nullptr;
        QWidget* widget = build(children[i], old, box);
        Length width = width_of(children[i]);
        // Across the box's direction an aligned item gets its natural size and an unaligned one
        // the full extent, so a filling child is left unaligned. center_y is the exception: it
        // centres even a child that fills its height.
        Qt::Alignment align;
        int stretch = 0;
        if (vertical) {
            if (!fills(width)) {
                align = Qt::AlignLeft;
            }
            stretch = stretch_of(height_of(children[i]));
        } else {
            stretch = stretch_of(width);
            if (center_y) {
                align = Qt::AlignVCenter;
            } else if (!fills(height_of(children[i]))) {
                align = Qt::AlignTop;
            }
        }
        int at = static_cast<int>(i);
        if (widget != old) {
            if (old) {
                // takeAt hands over the layout item, not the widget, which drop removes later. It
                // must go before the new item is inserted, or later items would sit one place off
                // from kids.
                delete layout->takeAt(at);
                drop(old);
                kids[i] = widget;
            } else {
                kids.push_back(widget);
            }
            // The widget is already the box's child; inserting its item alone
            // spares the layout a search of every sibling for each new row.
            auto* item = new QWidgetItem(widget);
            item->setAlignment(align);
            layout->insertItem(at, item);
            layout->setStretch(at, stretch);
            // insertItem does not show the widget, and a child added to a parent already on screen
            // stays hidden until told.
            widget->show();
            continue;
        }
        if (layout->stretch(at) != stretch) {
            layout->setStretch(at, stretch);
        }
        if (layout->itemAt(at)->alignment() != align) {
            layout->setAlignment(widget, align);
        }
    }
    // Surplus goes from the end, so earlier indexes stay valid: with 5 kids and 3 children, items
    // 4 and then 3 are taken.
    while (kids.size() > children.size()) {
        delete layout->takeAt(static_cast<int>(kids.size()) - 1);
        drop(kids.back());
        kids.pop_back();
    }
}

// The caller must store the result, since a replaced widget is soon deleted. The old one leaves
// the layout before the new one enters, so item 0 is the current child, as the container branch
// expects.
QWidget* Renderer::single_child(QWidget* holder, QWidget* old, const Element& element) {
    QWidget* widget = build(element, old, holder);
    if (widget != old) {
        if (old) {
            holder->layout()->removeWidget(old);
            drop(old);
        }
        holder->layout()->addWidget(widget);
    }
    return widget;
}

// Returns `existing`, updated, when it fits the node, or else a new widget under `parent`. It does
// not drop `existing` itself: the caller compares the pointers and swaps them.
QWidget* Renderer::build(const Element& element, QWidget* existing, QWidget* parent) {
    return std::visit(
        Overloaded{
            [&](const el::Column& n) -> QWidget* {
                auto* box = reuse<BoxWidget>(existing);
                // BoxWidget serves rows and columns alike, so the cast is not enough: a box
                // running the other way is replaced too.
                if (!box || !box->vertical()) {
                    box = new BoxWidget(true, parent);
                }
                place_children(box, n.children, true, n.spacing, false);
                apply_lengths(box, n.width, Length::shrink());
                return box;
            },
            [&](const el::Row& n) -> QWidget* {
                auto* box = reuse<BoxWidget>(existing);
                if (!box || box->vertical()) {
                    box = new BoxWidget(false, parent);
                }
                place_children(box, n.children, false, n.spacing, n.center_y);
                apply_lengths(box, n.width, Length::shrink());
                return box;
            },
            [&](const el::Text& n) -> QWidget* {
                auto* text = reuse<TextWidget>(existing);
                if (!text) {
                    text = new TextWidget(shared_, parent);
                }
                text->set(n);
                apply_lengths(text, n.width, Length::shrink());
                return text;
            },
            [&](const el::Space& n) -> QWidget* {
                auto* space = reuse<SpaceWidget>(existing);
                if (!space) {
                    space = new SpaceWidget(parent);
                    space->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
                }
                apply_lengths(space, n.width, n.height);
                return space;
            },
            [&](const el::Image& n) -> QWidget* {
                auto* image = reuse<ImageWidget>(existing);
                if (!image) {
                    image = new ImageWidget(parent);
                }
                image->set(n);
                return image;
            },
            [&](const el::Container& n) -> QWidget* {
                auto* container = reuse<ContainerWidget>(existing);
                if (!container) {
                    container = new ContainerWidget(parent);
                }
                QMargins margins(px(n.padding.left), px(n.padding.top), px(n.padding.right),
                                 px(n.padding.bottom));
                if (container->layout()->contentsMargins() != margins) {
                    container->layout()->setContentsMargins(margins);
                }
                container->set_look(n.look);
                container->set_access(n.access);
                container->child = single_child(container, container->child, *n.child);
                // With centring off, a child that fills its width but not its height gets AlignTop
                // alone: it spans the width and keeps its natural height at the top. Centring wins
                // over filling.
                Qt::Alignment align;
                if (n.center_x) {
                    align |= Qt::AlignHCenter;
                } else if (!fills(width_of(*n.child))) {
                    align |= Qt::AlignLeft;
                }
                if (n.center_y) {
                    align |= Qt::AlignVCenter;
                } else if (!fills(height_of(*n.child))) {
                    align |= Qt::AlignTop;
                }
                if (container->layout()->itemAt(0)->alignment() != align) {
                    container->layout()->setAlignment(container->child, align);
                }
                apply_lengths(container, n.width, n.height);
                return container;
            },
            [&](const el::Button& n) -> QWidget* {
                auto* button = reuse<ButtonWidget>(existing);
                if (!button) {
                    button = new ButtonWidget(shared_, parent);
                }
                button->content = single_child(button, button->content, *n.content);
                // The press must reach the button, so its content lets the mouse through. Set on
                // each build because single_child may have returned a new widget.
                button->content->setAttribute(Qt::WA_TransparentForMouseEvents);
                button->set(n);
                return button;
            },
            [&](const el::TextInput& n) -> QWidget* {
                auto* input = reuse<InputWidget>(existing);
                if (!input) {
                    input = new InputWidget(shared_, parent);
                }
                input->set(n);
                apply_lengths(input, n.width, Length::shrink(), false);
                return input;
            },
            [&](const el::PickList& n) -> QWidget* {
                auto* pick = reuse<PickWidget>(existing);
                if (!pick) {
                    pick = new PickWidget(shared_, parent);
                }
                pick->set(n);
                return pick;
            },
            [&](const el::Scroll& n) -> QWidget* {
                auto* scroll = reuse<ScrollWidget>(existing);
                if (!scroll) {
                    scroll = new ScrollWidget(shared_, parent);
                }
                QWidget* old = scroll->child;
                QWidget* widget = build(*n.child, old, scroll->viewport());
                if (widget != old) {
                    scroll->setWidget(widget);  // deletes the old one
                    // setWidget switches the background fill on, so this has to come after it.
                    widget->setAutoFillBackground(false);
                    scroll->child = widget;
                }
                // The scroll finished last is the one move_focus uses; a nested scroll is built
                // before the one around it, so the outer one stays.
                scroll_ = scroll;
                return scroll;
            },
            [&](const el::LazyColumn& n) -> QWidget* {
                auto* lazy = reuse<LazyColumnWidget>(existing);
                if (!lazy) {
                    lazy = new LazyColumnWidget(parent);
                }
                // The list keeps this function and calls it while scrolling, when the element tree
                // given to render may be gone, so the item builder is copied in. Where `old` does
                // not fit the new element, the list removes it.
                lazy->set(n.count, px(n.spacing),
                          [this, item = n.item](size_t index, QWidget* old, QWidget* holder) {
                              return build(item(index), old, holder);
                          });
                apply_lengths(lazy, Length::fill(), Length::shrink());
                return lazy;
            },
        },
        element.node);
}

namespace {

// Children in the order they are laid out: a layout's own order, else (a
// scroll area, a lazy list) by their place, top to bottom, left to right.
void collect_focusable(QWidget* widget, std::vector<QWidget*>& out) {
    // Dropped widgets stay children until the event loop deletes them; being hidden, they are left
    // out here.
    if (!widget->isVisible()) {
        return;
    }
    // A control that takes Tab ends the descent, so nothing inside it is listed separately. A
    // widget focused by click only lacks the TabFocus bit and is searched like any other.
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()) {
        out.push_back(widget);
        return;
    }
    std::vector<QWidget*> children;
    if (QLayout* layout = widget->layout()) {
        for (int i = 0; i < layout->count(); ++i) {
            if (QWidget* child = layout->itemAt(i)->widget()) {
                children.push_back(child);
            }
        }
    } else if (auto* scroll = qobject_cast<QScrollArea*>(widget)) {
        if (scroll->widget()) {
            children.push_back(scroll->widget());
        }
    } else {
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            children.push_back(child);
        }
        // Children come in order of creation, which says nothing of place once a lazy list has
        // given spare widgets to other rows. As x, y: (0, 40), (50, 0), (0, 0) become (0, 0), (50,
        // 0), (0, 40).
        std::stable_sort(children.begin(), children.end(), [](QWidget* a, QWidget* b) {
            return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
        });
    }
    for (QWidget* child : children) {
        collect_focusable(child, out);
    }
}

}  // namespace

// Gathered afresh on each call, because a render may delete widgets. A lazy list adds only
// controls in the rows it has built.
std::vector<QWidget*> Renderer::focus_chain() const {
    std::vector<QWidget*> chain;
    if (root_) {
        collect_focusable(root_, chain);
    }
    return chain;
}

void Renderer::move_focus(bool forward) {
    std::vector<QWidget*> chain = focus_chain();
    if (chain.empty()) {
        return;
    }
    QWidget* focused = QApplication::focusWidget();
    auto at = std::find(chain.begin(), chain.end(), focused);
    size_t count = chain.size();
    size_t next = 0;
    // Reached when nothing has the focus, as null is not in the chain, and when the focus is on a
    // widget outside it.
    if (at == chain.end()) {
        next = forward ? 0 : count - 1;
    } else {
        size_t index = static_cast<size_t>(at - chain.begin());
        // Adding count first keeps the unsigned index from passing below zero: with three
        // controls, back from 0 gives (0 + 3 - 1) % 3 = 2, and forward from 2 gives 0.
        next = forward ? (index + 1) % count : (index + count - 1) % count;
    }
    QWidget* target = chain[next];
    target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    if (scroll_) {
        // When this scrolls, a lazy list inside builds the rows coming into view, so the next call
        // can find them in its chain.
        scroll_->ensureWidgetVisible(target);
    }
}

}  // namespace parlow::settings::qt
