#pragma once

#include <QScrollArea>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace parlow::settings::qt {

// Holds widgets only for the items near the visible part of the scroll it is
// in; the others stand in by the height they were last measured at, or the
// first measured one, and are built when they scroll into view.
class LazyColumnWidget : public QWidget {
  public:
    using Build = std::function<QWidget*(size_t index, QWidget* existing, QWidget* parent)>;
    explicit LazyColumnWidget(QWidget* parent = nullptr);
    // Rebuilds the shown items from `build`.
    void set(size_t count, int spacing, Build build);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // A layout holds no widget taller than about half a million pixels, so a
    // longer list is drawn in a column of this height, its scroll range
    // mapped onto the whole list.
    static constexpr int64_t kTallest = 1 << 18;

    void refresh(bool rebuild);
    int height_of(size_t index) const;
    int measure(const QWidget* item) const;
    int64_t total_height() const;
    // Where the view's top (`top`, in this widget) falls in the whole list.
    int64_t virtual_top(int top, int seen) const;

    size_t count_ = 0;
    int spacing_ = 0;
    Build build_;
    std::vector<int> heights_;  // -1: not measured yet
    int typical_ = -1;
    int hinted_ = -1;  // the height the layout was last told
    std::map<size_t, QWidget*> shown_;
    QScrollArea* scroll_ = nullptr;
    bool refreshing_ = false;
    bool stale_ = false;  // set() came while it was hidden
};

}  // namespace parlow::settings::qt
