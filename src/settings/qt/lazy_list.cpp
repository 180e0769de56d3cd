#include "settings/qt/lazy_list.hpp"

#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <algorithm>

namespace parlow::settings::qt {

LazyColumnWidget::LazyColumnWidget(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LazyColumnWidget::set(size_t count, int spacing, Build build) {
    if (count != count_) {
        heights_.assign(count, -1);
    }
    count_ = count;
    spacing_ = spacing;
    build_ = std::move(build);
    refresh(true);
}

int LazyColumnWidget::measure(const QWidget* item) const {
    return item->hasHeightForWidth() ? item->heightForWidth(width()) : item->sizeHint().height();
}

int LazyColumnWidget::height_of(size_t index) const {
    int measured = heights_[index];
    return measured >= 0 ? measured : std::max(typical_, 1);
}

int64_t LazyColumnWidget::total_height() const {
    int64_t total = 0;
    for (size_t i = 0; i < count_; ++i) {
        total += height_of(i) + (i > 0 ? spacing_ : 0);
    }
    return total;
}

QSize LazyColumnWidget::sizeHint() const {
    return {0, static_cast<int>(std::min<int64_t>(total_height(), kTallest))};
}

int64_t LazyColumnWidget::virtual_top(int top, int seen) const {
    int64_t total = total_height();
    int64_t tall = std::min<int64_t>(total, kTallest);
    int64_t travel = tall - seen;
    if (total <= kTallest || top <= 0 || travel <= 0) {
        return top;
    }
    if (top >= travel) {
        return top + (total - tall);
    }
    return static_cast<int64_t>(static_cast<double>(top) * static_cast<double>(total - seen) /
                                static_cast<double>(travel));
}

void LazyColumnWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->oldSize().width() != event->size().width()) {
        heights_.assign(count_, -1);  // wrapped text measures anew
        typical_ = -1;
    }
    refresh(false);
}

void LazyColumnWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh(false);
}

void LazyColumnWidget::refresh(bool rebuild) {
    if (refreshing_ || !build_) {
        return;
    }
    // Until it is shown it has no width of its own, and whatever it built
    // would be measured at the wrong one; showing it refreshes it.
    if (!isVisible()) {
        stale_ = stale_ || rebuild;
        return;
    }
    rebuild = rebuild || stale_;
    stale_ = false;
    refreshing_ = true;
    if (!scroll_) {
        for (QWidget* up = parentWidget(); up && !scroll_; up = up->parentWidget()) {
            scroll_ = qobject_cast<QScrollArea*>(up);
        }
        if (scroll_) {
            connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
                    [this] { refresh(false); });
            connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
                    [this] { refresh(false); });
        }
    }
    // The visible band in this widget's coordinates, and half as much again
    // on each side so a small scroll finds its items already built.
    int top = 0;
    int seen = 1000;
    if (scroll_) {
        top = mapFrom(scroll_->viewport(), QPoint(0, 0)).y();
        seen = scroll_->viewport()->height();
    }
    // Items sit at their place in the whole list less this shift, which
    // keeps them inside a column no taller than a layout can hold.
    // With nothing measured every item would stand in at one pixel and the
    // band would take in hundreds: one item gives the height first.
    if (typical_ < 0 && count_ > 0) {
        if (shown_.empty()) {
            QWidget* first = build_(0, nullptr, this);
            first->show();
            shown_.emplace(0, first);
        }
        auto [index, widget] = *shown_.begin();
        typical_ = heights_[index] = measure(widget);
    }
    int64_t shift = virtual_top(top, seen) - top;
    int64_t low = top + shift - seen / 2;
    int64_t high = top + shift + seen + seen / 2;

    std::vector<size_t> wanted;
    int64_t y = 0;
    for (size_t i = 0; i < count_ && y <= high; ++i) {
        int h = height_of(i);
        if (y + h >= low) {
            wanted.push_back(i);
        }
        y += h + spacing_;
    }
    std::map<size_t, QWidget*> kept;
    std::vector<QWidget*> spare;
    for (auto [index, widget] : shown_) {
        if (std::binary_search(wanted.begin(), wanted.end(), index)) {
            kept.emplace(index, widget);
        } else {
            spare.push_back(widget);
        }
    }
    for (size_t index : wanted) {
        auto at = kept.find(index);
        bool fresh = at == kept.end();
        QWidget* widget = fresh ? nullptr : at->second;
        if (fresh || rebuild) {
            QWidget* existing = widget;
            if (fresh && !spare.empty()) {
                existing = spare.back();
                spare.pop_back();
            }
            widget = build_(index, existing, this);
            if (widget != existing && existing) {
                existing->hide();
                existing->deleteLater();
            }
            kept[index] = widget;
            widget->show();
        }
        heights_[index] = measure(widget);
    }
    for (QWidget* widget : spare) {
        widget->hide();
        widget->deleteLater();
    }
    shown_ = std::move(kept);
    shift = virtual_top(top, seen) - top;
    y = 0;
    size_t next = 0;
    for (auto [index, widget] : shown_) {
        for (; next < index; ++next) {
            y += height_of(next) + spacing_;
        }
        widget->setGeometry(0, static_cast<int>(y - shift), width(), height_of(index));
    }
    if (int total = sizeHint().height(); total != hinted_) {
        hinted_ = total;
        updateGeometry();
    }
    refreshing_ = false;
}

}  // namespace parlow::settings::qt
