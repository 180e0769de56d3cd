#pragma once

#include <QScrollArea>
#include <QWidget>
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
    void refresh(bool rebuild);
    int height_of(size_t index) const;

    size_t count_ = 0;
    int spacing_ = 0;
    Build build_;
    std::vector<int> heights_;  // -1: not measured yet
    int typical_ = -1;
    int hinted_ = -1;  // the height the layout was last told
    std::map<size_t, QWidget*> shown_;
    QScrollArea* scroll_ = nullptr;
    bool refreshing_ = false;
};

}  // namespace parlow::settings::qt
