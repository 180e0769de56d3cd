#pragma once

#include <QBoxLayout>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

#include "settings/views/element.hpp"

// The few widget classes that draw the element tree. Each keeps the captured
// style of its element and asks the style functions for its look whenever it
// paints, with its own status; each emits a Message only from a user action.
namespace parlow::settings::qt {

using Dispatch = std::function<void(Message)>;

// What every widget of the tree shares: the theme it is drawn in and where
// its messages go.
struct Shared {
    Theme theme;
    Dispatch dispatch;
};

QColor to_qcolor(Color c);
int px(float logical);

// A widget of the tree told that the theme changed.
class Themed {
  public:
    virtual ~Themed() = default;
    virtual void theme_changed() {}
};

class BoxWidget : public QWidget, public Themed {
  public:
    BoxWidget(bool vertical, QWidget* parent = nullptr);
    bool vertical() const { return vertical_; }
    // The child widgets in tree order; the renderer replaces them in place.
    std::vector<QWidget*>& kids() { return kids_; }
    QBoxLayout* box() const;

  private:
    bool vertical_;
    std::vector<QWidget*> kids_;
};

class ContainerWidget : public QWidget, public Themed {
  public:
    explicit ContainerWidget(QWidget* parent = nullptr);
    void set_look(const ContainerLook& look);
    void set_access(const el::Access& access);
    const el::Access& access() const { return access_; }
    QWidget* child = nullptr;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    ContainerLook look_;
    el::Access access_;
};

class TextWidget : public QWidget, public Themed {
  public:
    explicit TextWidget(const Shared& shared, QWidget* parent = nullptr);
    void set(const el::Text& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    const std::string& content() const { return text_.content; }
    bool is_icon() const { return text_.font == el::Font::Icons; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    struct Line {
        int start, length;
    };
    int line_height() const;
    std::vector<Line> lines_for(int width) const;
    // The width of the whole text on one line.
    qreal natural_width() const;

    const Shared& shared_;
    el::Text text_;
    QString string_;
    QFont font_;
    // Layouts ask for the same few widths many times in one pass.
    struct Wrapped {
        int width = -1;
        std::vector<Line> lines;
    };
    mutable std::array<Wrapped, 4> wrapped_;
    mutable size_t next_wrapped_ = 0;
    mutable qreal natural_width_ = -1;
    mutable QSize hint_;
};

class SpaceWidget : public QWidget {
  public:
    explicit SpaceWidget(QWidget* parent = nullptr) : QWidget(parent) {}
    QSize sizeHint() const override { return {0, 0}; }
};

class ImageWidget : public QWidget {
  public:
    explicit ImageWidget(QWidget* parent = nullptr) : QWidget(parent) {}
    void set(const el::Image& image);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::shared_ptr<const RgbaImage> source_;
    QImage image_;
};

class ButtonWidget : public QWidget, public Themed {
  public:
    ButtonWidget(const Shared& shared, QWidget* parent = nullptr);
    void set(const el::Button& button);
    QWidget* content = nullptr;
    Status status() const;
    ButtonLook look() const;
    const el::Access& access() const { return access_; }
    // The given name, or else the words shown inside.
    QString name() const;
    bool pressable() const { return on_press_.has_value(); }
    // What a click does; assistive tools press through this.
    void press();

  protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    // Space and Enter press a focused button.
    void keyPressEvent(QKeyEvent*) override;

  private:
    void apply_shadow();

    const Shared& shared_;
    ButtonStyle style_;
    el::Access access_;
    std::optional<Message> on_press_;
    bool hovered_ = false;
    bool pressed_ = false;
    Shadow shown_shadow_;
};

class InputWidget : public QLineEdit, public Themed {
  public:
    InputWidget(const Shared& shared, QWidget* parent = nullptr);
    void set(const el::TextInput& input);
    void theme_changed() override { restyle(); }
    Status status() const;

  protected:
    void paintEvent(QPaintEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    void restyle();

    const Shared& shared_;
    std::function<Message(std::string)> on_input_;
    Padding padding_;
};

class PickWidget : public QComboBox, public Themed {
  public:
    PickWidget(const Shared& shared, QWidget* parent = nullptr);
    void set(const el::PickList& pick);
    QSize sizeHint() const override;
    // Room for the handle and a few letters; a longer choice is cut with "…".
    QSize minimumSizeHint() const override;
    void showPopup() override;
    void hidePopup() override;
    void theme_changed() override { restyle(); }

  protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    // The wheel scrolls the page unless the list has the focus.
    void wheelEvent(QWheelEvent*) override;

  private:
    void restyle();

    const Shared& shared_;
    std::vector<std::string> options_;
    QString selected_;
    std::function<Message(size_t)> on_select_;
    Color open_background_, open_border_;
    Padding padding_;
    // Layouts ask for the sizes many times a pass; they change only in set().
    mutable QSize hint_, min_hint_;
    bool open_ = false;
    // Whether the pointer is over the list; after a pick no leave event may come.
    bool hovered_ = false;
};

class ScrollWidget : public QScrollArea, public Themed {
  public:
    ScrollWidget(const Shared& shared, QWidget* parent = nullptr);
    void theme_changed() override { restyle(); }
    QWidget* child = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void restyle();

    const Shared& shared_;
    bool near_ = false;
};

}  // namespace parlow::settings::qt
