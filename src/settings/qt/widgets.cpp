/*
 * Implements the widgets that draw the settings window from plain descriptions of its elements.
 * The set() methods compare a description with what the widget holds and touch only what differs,
 * so a rebuilt description costs little and doesn't disturb typing or layout. Painting asks the
 * style functions for colours, using the shared theme and the widget's current status. User
 * actions go the other way, as messages handed to the shared dispatch, which may lead to new
 * descriptions. Sizes pass through px(), and cached measurements must be cleared before a layout
 * is told to ask again.
 */
#include "settings/qt/widgets.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QBoxLayout>
#include <QCursor>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace parlow::settings::qt {
namespace {

// Assistive tools learn of changes only from events; nobody listens mostly.
void tell_name_changed(QWidget* widget) {
    if (QAccessible::isActive()) {
        QAccessibleEvent event(widget, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

// The flags in `changed` say which states changed, not their new values; a listener reads those
// from the widget.
void tell_checked_changed(QWidget* widget) {
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.checked = true;
        changed.selected = true;
        QAccessibleStateChangeEvent event(widget, changed);
        QAccessible::updateAccessibility(&event);
    }
}

QBrush brush_of(const Gradient& fill, const QRectF& rect) {
    // Equal ends need no gradient, so a plain colour is used.
    if (fill.top == fill.bottom) {
        return QBrush(to_qcolor(fill.top));
    }
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0.0, to_qcolor(fill.top));
    gradient.setColorAt(1.0, to_qcolor(fill.bottom));
    return QBrush(gradient);
}

// A rounded box whose radius is capped at half its shorter side, so a
// radius of 1000 gives half circles at the ends. Drawn without antialiasing,
// as the window's settings ask.
void paint_box(QPainter& painter, const QRect& area, const QBrush& fill, const Border& border) {
    QRectF rect(area);
    // A radius of 1000 on a box of 120 by 32 becomes 16.
    float radius = std::min<float>(border.radius, std::min(rect.width(), rect.height()) / 2);
    QPainterPath outer;
    outer.addRoundedRect(rect, radius, radius);
    painter.fillPath(outer, fill);
    if (border.width > 0 && border.color.a > 0) {
        QPen pen(to_qcolor(border.color), border.width);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the path moves in by half the border's width to keep
        // the whole stroke inside the box. Width 2 and radius 16 give an inset of 1 and a radius
        // of 15; a square corner would give -1, which the max turns into 0.
        qreal inset = border.width / 2.0;
        QRectF inner = rect.adjusted(inset, inset, -inset, -inset);
        qreal r = std::max<qreal>(0, radius - inset);
        painter.drawRoundedRect(inner, r, r);
    }
}

QFont font_for(el::Font font, float size) {
    QFont qfont;
    if (font == el::Font::Icons) {
        qfont = QFont(QStringLiteral("bootstrap-icons"));
    }
    // Set after the family is chosen, since that assignment replaces the whole font. Qt refuses a
    // pixel size of 0 or less, so 1 is the floor.
    qfont.setPixelSize(std::max(1, px(size)));
    if (font == el::Font::Bold) {
        qfont.setBold(true);
    }
    return qfont;
}

// The keyboard focus: a ring of the theme's text colour just inside the control.
void paint_focus_ring(QPainter& painter, const QRect& area, float radius, const Theme& theme) {
    // A pen of 2 centred 1 pixel inside the edge covers the outer two pixels and isn't clipped.
    QRectF ring = QRectF(area).adjusted(1, 1, -1, -1);
    float r = std::min<float>(radius, std::min(ring.width(), ring.height()) / 2);
    QPen pen(to_qcolor(theme.palette.text), 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, r, r);
}

// The colour of a text that names none: its button's label, else the theme's text.
Color inherited_text_colour(const QWidget* widget, const Theme& theme) {
    // Walks up the parents and stops at the nearest button, whose label colour follows its present
    // status.
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (auto* button = dynamic_cast<const ButtonWidget*>(up)) {
            return button->look().label;
        }
    }
    return theme.palette.text;
}

}  // namespace

QColor to_qcolor(Color c) {
    return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

// Rounds to the nearest whole pixel, halves away from zero: 20.8 gives 21 and 2.5 gives 3.
int px(float logical) {
    return static_cast<int>(std::lround(logical));
}

BoxWidget::BoxWidget(bool vertical, QWidget* parent) : QWidget(parent), vertical_(vertical) {
    // A layout built with a widget as parent installs itself there.
    auto* layout =
        new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

QBoxLayout* BoxWidget::box() const {
    // The cast holds because the constructor installs a QBoxLayout; setting another kind of layout
    // on this widget would break it.
    return static_cast<QBoxLayout*>(layout());
}

ContainerWidget::ContainerWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void ContainerWidget::set_look(const ContainerLook& look) {
    if (look != look_) {
        look_ = look;
        update();
    }
}

void ContainerWidget::set_access(const el::Access& access) {
    if (access.name != access_.name) {
        // Stored before the event goes out, so a listener that asks at once gets the new name.
        access_ = access;
        tell_name_changed(this);
    } else {
        access_ = access;
    }
}

void ContainerWidget::paintEvent(QPaintEvent*) {
    // With neither a visible fill nor a visible border there is nothing to draw, and whatever lies
    // behind shows through.
    if (look_.background.a == 0 && (look_.border.width == 0 || look_.border.color.a == 0)) {
        return;
    }
    QPainter painter(this);
    paint_box(painter, rect(), QBrush(to_qcolor(look_.background)), look_.border);
}

TextWidget::TextWidget(const Shared& shared, QWidget* parent) : QWidget(parent), shared_(shared) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setSizePolicy(policy);
}

// Sorts changes into two kinds. A new colour only repaints, while new content, size, font,
// wrapping or line height also drops the cached measurements and makes the parent lay out again.
void TextWidget::set(const el::Text& text) {
    bool layout_changed = text.content != text_.content || text.size != text_.size ||
                          text.font != text_.font || text.wrap != text_.wrap ||
                          text.line_height_px != text_.line_height_px;
    bool colour_changed = text.color != text_.color;
    if (!layout_changed && !colour_changed) {
        return;
    }
    text_ = text;
    if (layout_changed) {
        // A line break in the text is a hard break of the layout.
        string_ = QString::fromStdString(text_.content).replace(u'\n', QChar::LineSeparator);
        font_ = font_for(text_.font, text_.size);
        // These three caches were measured with the old string and font; keeping any of them would
        // give wrong breaks or sizes. -1 marks the natural width as not yet measured.
        wrapped_ = {};
        natural_width_ = -1;
        hint_ = QSize();
        // A wrapping text grows downwards to whatever its width needs.
        QSizePolicy policy = sizePolicy();
        policy.setVerticalPolicy(text_.wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
        policy.setHeightForWidth(text_.wrap);
        setSizePolicy(policy);
        // Comes after the caches are cleared and the policy is set, because the parent's layout
        // will ask for both again.
        updateGeometry();
        tell_name_changed(this);
    }
    update();
}

int TextWidget::line_height() const {
    // Without a height of its own a line takes 1.3 times the text size: 16 gives 20.8, rounded to
    // 21.
    return px(text_.line_height_px.value_or(text_.size * 1.3f));
}

// Splits the string into ranges of start and length, one per visible line. Measuring and painting
// both use it, so the height reserved matches the lines drawn. A width of 0 or less means no
// wrapping, only the hard breaks. The cheap answers come first: a single line, then a remembered
// width, then a text that fits; only after these is a text layout run.
std::vector<TextWidget::Line> TextWidget::lines_for(int width) const {
    bool breaks = string_.contains(QChar::LineSeparator);
    if ((!text_.wrap || width <= 0) && !breaks) {
        return {{0, static_cast<int>(string_.size())}};
    }
    bool wrap = text_.wrap && width > 0;
    // Only wrapped results are remembered, as the others don't depend on the width.
    if (wrap) {
        for (const Wrapped& cached : wrapped_) {
            if (cached.width == width) {
                return cached.lines;
            }
        }
    }
    // Most texts fit on one line; layouts ask at many widths.
    if (wrap && !breaks && width >= std::ceil(natural_width())) {
        // The whole string as one range; nothing is stored, since the natural width answers this
        // again at once.
        return {{0, static_cast<int>(string_.size())}};
    }
    std::vector<Line> lines;
    QTextLayout layout(string_, font_);
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Without wrapping the line gets the largest width Qt allows, so it ends only at a
        // separator.
        line.setLineWidth(wrap ? width : QWIDGETSIZE_MAX);
        int length = line.textLength();
        // The separator counts as part of the line it ends. It is left out so that it is neither
        // measured nor drawn: "ab", a break and "cd" give the ranges {0, 2} and {3, 2}.
        if (length > 0 && string_[line.textStart() + length - 1] == QChar::LineSeparator) {
            --length;
        }
        lines.push_back({line.textStart(), length});
    }
    layout.endLayout();
    if (lines.empty()) {
        // At least one line is returned, so the height for a width can't drop to nothing.
        lines.push_back({0, 0});
    }
    if (wrap) {
        // The slots are used in turn, so a new width overwrites the oldest one.
        wrapped_[next_wrapped_] = {width, lines};
        next_wrapped_ = (next_wrapped_ + 1) % wrapped_.size();
    }
    return lines;
}

// Gives the size the text would like. Unwrapped text takes its widest line and a row for each
// line. Wrapping text offers its full unwrapped width and one row, and leaves the real height to
// heightForWidth().
QSize TextWidget::sizeHint() const {
    if (hint_.isValid()) {
        return hint_;
    }
    QFontMetricsF metrics(font_);
    qreal widest = 0;
    std::vector<Line> lines = text_.wrap ? std::vector<Line>{} : lines_for(0);
    for (const Line& line : lines) {
        widest = std::max(widest, metrics.horizontalAdvance(string_.mid(line.start, line.length)));
    }
    if (lines.empty()) {
        widest = natural_width();
    }
    int rows = std::max<int>(1, static_cast<int>(lines.size()));
    // Rounded up with a pixel to spare: a widest line of 40.2 over two rows of 21 gives 42 by 42.
    hint_ = {static_cast<int>(std::ceil(widest)) + 1, rows * line_height()};
    return hint_;
}

qreal TextWidget::natural_width() const {
    // A negative value means not measured since the last change of text or font.
    if (natural_width_ < 0) {
        natural_width_ = QFontMetricsF(font_).horizontalAdvance(string_);
    }
    return natural_width_;
}

QSize TextWidget::minimumSizeHint() const {
    // Text that wraps, or whose width isn't Shrink, may be squeezed to nothing, so it can't force
    // its parent wider. Other text keeps its full width as the minimum.
    if (text_.wrap || text_.width.kind != Length::Kind::Shrink) {
        return {0, line_height()};
    }
    return sizeHint();
}

bool TextWidget::hasHeightForWidth() const {
    return text_.wrap;
}

// The layout calls this with widths it is trying out, which is why lines_for() remembers several.
// Three lines of 21 give 63.
int TextWidget::heightForWidth(int width) const {
    return static_cast<int>(lines_for(width).size()) * line_height();
}

void TextWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font_);
    // Looked up at each paint, so a text without its own colour follows the button around it
    // through hover, press and disabling.
    painter.setPen(to_qcolor(text_.color.value_or(inherited_text_colour(this, shared_.theme))));
    QFontMetrics metrics(font_);
    // For a line height of 21, a font height of 19 and an ascent of 15, the baseline lies (21 -
    // 19) / 2 + 15 = 16 below the top of the line.
    int height = line_height();
    // Lines are placed on the line height, the glyphs centred on each line.
    int baseline_offset = (height - metrics.height()) / 2 + metrics.ascent();
    int y = 0;
    for (const Line& line : lines_for(width())) {
        painter.drawText(0, y + baseline_offset, string_.mid(line.start, line.length));
        y += height;
    }
}

// The size is applied even for the same picture, as the description may scale it differently. The
// picture is recognised by its source, not its pixels, so a changed picture has to arrive as a new
// source.
void ImageWidget::set(const el::Image& image) {
    setFixedSize(px(image.width), px(image.height));
    if (image.image == source_) {
        return;
    }
    source_ = image.image;
    // The QImage would only borrow the source's memory; copy() makes the widget's pixels its own.
    // Without a source the image is null and nothing is painted, though the fixed size stays.
    image_ = source_ ? QImage(source_->pixels.data(), source_->width, source_->height,
                              source_->width * 4, QImage::Format_RGBA8888)
                           .copy()
                     : QImage();
    update();
}

void ImageWidget::paintEvent(QPaintEvent*) {
    if (image_.isNull()) {
        return;
    }
    QPainter painter(this);
    // The picture is stretched to the widget's size, and smoothing keeps the scaled edges from
    // looking jagged.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image_);
}

ButtonWidget::ButtonWidget(const Shared& shared, QWidget* parent)
    : QWidget(parent), shared_(shared) {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    // A new button has no message and so can't be used; set() lets Tab reach it once it has one.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Uses the given name if there is one, else joins the button's own texts with spaces, skipping
// icons, whose characters mean nothing when read out. Texts "Add" and "word" give "Add word".
QString ButtonWidget::name() const {
    if (!access_.name.empty()) {
        return QString::fromStdString(access_.name);
    }
    QStringList words;
    // The painted widgets have no meta-object of their own, so findChildren
    // could only tell QWidgets apart.
    for (const QWidget* child : findChildren<const QWidget*>()) {
        const auto* text = dynamic_cast<const TextWidget*>(child);
        if (text && !text->is_icon() && !text->content().empty()) {
            words << QString::fromStdString(text->content());
        }
    }
    return words.join(u' ');
}

// Needs a message in on_press_; both callers test for one first.
void ButtonWidget::press() {
    // The message may rebuild the tree; the copy outlives this widget's fields.
    Message message = *on_press_;
    shared_.dispatch(std::move(message));
}

void ButtonWidget::keyPressEvent(QKeyEvent* event) {
    bool activates = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                     event->key() == Qt::Key_Enter;
    // Auto-repeat is left out so that holding the key down sends one message, not a stream. Keys
    // not used here go to the base class, which lets the parent have them.
    if (!activates || !on_press_ || event->isAutoRepeat()) {
        QWidget::keyPressEvent(event);
        return;
    }
    press();
}

void ButtonWidget::set(const el::Button& button) {
    const Padding& p = button.padding;
    QMargins margins(px(p.left), px(p.top), px(p.right), px(p.bottom));
    // Compared first, because setting margins or heights makes the layout run again.
    if (layout()->contentsMargins() != margins) {
        layout()->setContentsMargins(margins);
    }
    // Without a given height the limits are 0 and Qt's maximum, which leaves the height to the
    // content.
    int min_height = button.height ? px(*button.height) : 0;
    int max_height = button.height ? px(*button.height) : QWIDGETSIZE_MAX;
    if (minimumHeight() != min_height || maximumHeight() != max_height) {
        setMinimumHeight(min_height);
        setMaximumHeight(max_height);
    }
    // A button is enabled exactly when it has a message; there is no separate flag.
    bool enabled = button.on_press.has_value();
    setFocusPolicy(enabled ? Qt::TabFocus : Qt::NoFocus);
    if (button.access != access_) {
        // Must be worked out before access_ is overwritten on the next line.
        bool ticked = button.access.checked != access_.checked;
        access_ = button.access;
        tell_name_changed(this);
        if (ticked) {
            tell_checked_changed(this);
        }
    }
    // A message that only differs in content changes nothing on screen, so it is stored in the
    // other branch without a repaint.
    if (style_ != button.style || enabled != on_press_.has_value()) {
        style_ = button.style;
        on_press_ = button.on_press;
        if (!enabled) {
            // Forgets a press under way, so the release that follows sends nothing even if a
            // message has come back by then.
            pressed_ = false;
        }
        // Reads the look, which depends on the style and message just stored, so it must follow
        // them.
        apply_shadow();
        update();
    } else {
        on_press_ = button.on_press;
    }
}

// The first match wins: disabled, pressed, hovered, idle. A held button stays pressed even when
// the pointer slides off it.
Status ButtonWidget::status() const {
    if (!on_press_) {
        return Status::Disabled;
    }
    if (pressed_) {
        return Status::Pressed;
    }
    return hovered_ ? Status::Hovered : Status::Idle;
}

ButtonLook ButtonWidget::look() const {
    return button_look(style_, shared_.theme, status());
}

void ButtonWidget::apply_shadow() {
    Shadow shadow = look().shadow;
    // Called on every change of status, so an unchanged shadow returns here and no new effect is
    // built.
    if (shadow == shown_shadow_) {
        return;
    }
    shown_shadow_ = shadow;
    if (shadow.alpha <= 0) {
        setGraphicsEffect(nullptr);
        return;
    }
    // setGraphicsEffect() takes ownership and deletes the effect it replaces, so the old one needs
    // no clean-up.
    auto* effect = new QGraphicsDropShadowEffect(this);
    effect->setColor(QColor::fromRgbF(0, 0, 0, shadow.alpha));
    effect->setOffset(shadow.dx, shadow.dy);
    effect->setBlurRadius(shadow.blur);
    setGraphicsEffect(effect);
}

void ButtonWidget::paintEvent(QPaintEvent*) {
    ButtonLook current = look();
    QPainter painter(this);
    // Draws only the box and the ring; the labels are child widgets that paint themselves on top.
    paint_box(painter, rect(), brush_of(current.fill, QRectF(rect())), current.border);
    if (hasFocus()) {
        paint_focus_ring(painter, rect(), current.border.radius, shared_.theme);
    }
}

void ButtonWidget::enterEvent(QEnterEvent*) {
    hovered_ = true;
    apply_shadow();
    update();
}

void ButtonWidget::leaveEvent(QEvent*) {
    hovered_ = false;
    apply_shadow();
    update();
}

void ButtonWidget::mousePressEvent(QMouseEvent* event) {
    // Other buttons, and a button without a message, leave pressed_ false, so the release will do
    // nothing.
    if (event->button() == Qt::LeftButton && on_press_) {
        pressed_ = true;
        apply_shadow();
        update();
    }
}

void ButtonWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        return;
    }
    // State and look are settled before press(), because its message may rebuild the tree; no
    // member is touched after it.
    pressed_ = false;
    apply_shadow();
    update();
    // Qt sends the release to the widget that took the press, wherever the pointer is. Letting go
    // outside the button therefore cancels it.
    if (on_press_ && rect().contains(event->position().toPoint())) {
        press();
    }
}

InputWidget::InputWidget(const Shared& shared, QWidget* parent)
    : QLineEdit(parent), shared_(shared) {
    // paintEvent() draws the field's own box, so Qt's frame is turned off.
    setFrame(false);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // textEdited comes only from the user's edits, not from setText(), so a value put in by set()
    // isn't sent back as input.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (on_input_) {
            shared_.dispatch(on_input_(text.toStdString()));
        }
    });
    restyle();
}

void InputWidget::set(const el::TextInput& input) {
    on_input_ = input.on_input;
    QString value = QString::fromStdString(input.value);
    // What the user types usually comes back as the same value. Setting it again would move the
    // cursor to the end and lose the selection.
    if (text() != value) {
        setText(value);
        // A field the user is not typing in shows the start of its text.
        if (!hasFocus()) {
            setCursorPosition(0);
        }
    }
    QString placeholder = QString::fromStdString(input.placeholder);
    if (placeholderText() != placeholder) {
        setPlaceholderText(placeholder);
    }
    // A field without a name is announced by its placeholder.
    QString name = QString::fromStdString(input.name.empty() ? input.placeholder : input.name);
    if (accessibleName() != name) {
        setAccessibleName(name);
    }
    QFont wanted = font_for(el::Font::Default, input.size);
    if (font() != wanted) {
        setFont(wanted);
    }
    if (padding_ != input.padding) {
        padding_ = input.padding;
        // The text keeps clear of the half-circle ends.
        setTextMargins(px(padding_.left) + 4, px(padding_.top) - 3, px(padding_.right) + 4,
                       px(padding_.bottom) - 3);
    }
    // One line of text plus the padding: size 16 with 8 above and below gives 36.8, so 37 pixels.
    int height = px(input.size * 1.3f + input.padding.top + input.padding.bottom);
    if (minimumHeight() != height || maximumHeight() != height) {
        setFixedHeight(height);
    }
}

// Focus goes before hover, so a field being typed in keeps its focused look as the pointer comes
// and goes.
Status InputWidget::status() const {
    if (!isEnabled()) {
        return Status::Disabled;
    }
    if (hasFocus()) {
        return Status::Focused;
    }
    return underMouse() ? Status::Hovered : Status::Idle;
}

void InputWidget::restyle() {
    InputLook look = pill_input_style(shared_.theme, status());
    QPalette palette = this->palette();
    // Base and window colours are transparent so that QLineEdit doesn't paint over the box drawn
    // in paintEvent().
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, to_qcolor(look.value));
    palette.setColor(QPalette::PlaceholderText, to_qcolor(look.placeholder));
    palette.setColor(QPalette::Highlight, to_qcolor(look.selection));
    palette.setColor(QPalette::HighlightedText, to_qcolor(look.value));
    // Setting a palette triggers a change event, so an equal one is skipped; the box still needs
    // the update below.
    if (palette != this->palette()) {
        setPalette(palette);
    }
    update();
}

void InputWidget::paintEvent(QPaintEvent* event) {
    InputLook look = pill_input_style(shared_.theme, status());
    {
        QPainter painter(this);
        paint_box(painter, rect(), QBrush(to_qcolor(look.background)),
                  Border{look.border, look.border_width, look.radius});
    }
    QLineEdit::paintEvent(event);
}

void InputWidget::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Focus changes the text colours held in the palette as well as the box, so a repaint alone
    // wouldn't do.
    restyle();
}

void InputWidget::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    restyle();
}

void InputWidget::enterEvent(QEnterEvent* event) {
    QLineEdit::enterEvent(event);
    // Hover only repaints the box, whose look is worked out afresh in paintEvent(); the palette is
    // left as it is.
    update();
}

void InputWidget::leaveEvent(QEvent* event) {
    QLineEdit::leaveEvent(event);
    update();
}

PickWidget::PickWidget(const Shared& shared, QWidget* parent) : QComboBox(parent), shared_(shared) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // activated comes only from a choice by the user, not from setCurrentIndex(), so set() doesn't
    // send a selection back. The index is checked against options_ before it is passed on.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (on_select_ && index >= 0 && static_cast<size_t>(index) < options_.size()) {
            shared_.dispatch(on_select_(static_cast<size_t>(index)));
        }
    });
    restyle();
}

// Applies the parts that differ and notes in `changed` whether size or colours may be out of date.
// Only then are the hints measured again, which means going through every option.
void PickWidget::set(const el::PickList& pick) {
    on_select_ = pick.on_select;
    if (QString name = QString::fromStdString(pick.name); accessibleName() != name) {
        setAccessibleName(name);
    }
    bool changed = false;
    if (options_ != pick.options) {
        options_ = pick.options;
        // Clearing and refilling moves the current index, and the blocker keeps the box from
        // announcing that as a change.
        QSignalBlocker blocker(this);
        clear();
        for (const std::string& option : options_) {
            addItem(QString::fromStdString(option));
        }
        changed = true;
    }
    QString selected = QString::fromStdString(pick.selected);
    if (selected != selected_) {
        selected_ = selected;
        QSignalBlocker blocker(this);
        // A selection that isn't among the options gives -1, so no row is current; the closed box
        // still shows the text, since it is painted from selected_.
        setCurrentIndex(findText(selected_, Qt::MatchExactly));
        changed = true;
    }
    QFont wanted = font_for(el::Font::Default, pick.size);
    if (font() != wanted) {
        setFont(wanted);
        changed = true;
    }
    if (padding_ != pick.padding || open_background_ != pick.open_background ||
        open_border_ != pick.open_border) {
        padding_ = pick.padding;
        open_background_ = pick.open_background;
        open_border_ = pick.open_border;
        changed = true;
    }
    if (changed) {
        // Both hints must be cleared before sizeHint() is called on the next line, or it would
        // return the old size.
        hint_ = min_hint_ = QSize();
        setFixedHeight(sizeHint().height());
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        updateGeometry();
        restyle();
    }
}

// Leaves room for about three letters and an ellipsis beside the handle, as paintEvent() shortens
// text that doesn't fit. With padding 12, a sample 40 wide and size 16 that is 12 + 40 + 8 + 16 +
// 12 = 88. A list of very short options takes its smaller full width instead.
QSize PickWidget::minimumSizeHint() const {
    if (min_hint_.isValid()) {
        return min_hint_;
    }
    QFontMetrics metrics(font());
    int handle = font().pixelSize();
    int width = px(padding_.left) + metrics.horizontalAdvance(QStringLiteral("Mmm\u2026")) +
                handle / 2 + handle + px(padding_.right);
    min_hint_ = {std::min(width, sizeHint().width()), sizeHint().height()};
    return min_hint_;
}

// Wide enough for the longest option as well as the current one, so another choice doesn't change
// the width. With padding 12 at the sides and 8 above and below, a widest text of 100 and size 16,
// the width is 12 + 100 + 8 + 16 + 12 = 148 and the height 36.8, rounded to 37.
QSize PickWidget::sizeHint() const {
    if (hint_.isValid()) {
        return hint_;
    }
    QFontMetrics metrics(font());
    int widest = metrics.horizontalAdvance(selected_);
    for (const std::string& option : options_) {
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(option)));
    }
    // The handle is one text size wide, half a size clear of the text.
    int handle = font().pixelSize();
    int width = px(padding_.left) + widest + handle / 2 + handle + px(padding_.right);
    int height = px(font().pixelSize() * 1.3f + padding_.top + padding_.bottom);
    hint_ = {width, height};
    return hint_;
}

void PickWidget::showPopup() {
    // Set before the popup appears, so the box behind it is repainted in its open look.
    open_ = true;
    update();
    QComboBox::showPopup();
}

void PickWidget::hidePopup() {
    QComboBox::hidePopup();
    open_ = false;
    // The pointer may have moved while the popup was up without an enter or leave reaching this
    // box, so its position is asked for.
    hovered_ = rect().contains(mapFromGlobal(QCursor::pos()));
    update();
}

void PickWidget::wheelEvent(QWheelEvent* event) {
    // Over a box without focus the wheel is passed on, so scrolling the page doesn't change a
    // setting on the way.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

// Colours the popup list only, which is why it asks for the open look whatever the present status;
// the closed box gets its colours in paintEvent().
void PickWidget::restyle() {
    PickListLook look =
        pick_list_style(open_background_, open_border_, shared_.theme, PickStatus::Open);
    QPalette palette = view()->palette();
    palette.setColor(QPalette::Base, to_qcolor(look.background));
    palette.setColor(QPalette::Window, to_qcolor(look.background));
    palette.setColor(QPalette::Text, to_qcolor(look.text));
    palette.setColor(QPalette::Highlight, to_qcolor(shared_.theme.extended.primary_base.color));
    palette.setColor(QPalette::HighlightedText,
                     to_qcolor(shared_.theme.extended.primary_base.text));
    view()->setPalette(palette);
    update();
}

void PickWidget::paintEvent(QPaintEvent*) {
    // Open outranks hovered, so the box keeps its open look while the popup is up.
    PickStatus status = open_      ? PickStatus::Open
                        : hovered_ ? PickStatus::Hovered
                                   : PickStatus::Idle;
    PickListLook look = pick_list_style(open_background_, open_border_, shared_.theme, status);
    QPainter painter(this);
    paint_box(painter, rect(), QBrush(to_qcolor(look.background)),
              Border{look.border, look.border_width, look.radius});
    painter.setFont(font());
    painter.setPen(to_qcolor(look.text));
    int handle = font().pixelSize();
    // Uses the same parts as sizeHint(): with a right padding of 12 and size 16 the text ends 12 +
    // 16 + 8 = 36 pixels before the right edge, clear of the handle.
    QRect text_area =
        rect().adjusted(px(padding_.left), 0, -px(padding_.right) - handle - handle / 2, 0);
    painter.drawText(
        text_area, Qt::AlignLeft | Qt::AlignVCenter,
        painter.fontMetrics().elidedText(selected_, Qt::ElideRight, text_area.width()));
    // The handle: a small chevron at the right end.
    int size = font().pixelSize() / 3;
    // The centre lies half a text size inside the right padding. For a box 200 wide, padding 12
    // and size 16 that is 200 - 12 - 8 = 180; a third of 16 is 5, so the chevron runs from 175 to
    // 185.
    QPointF centre(width() - px(padding_.right) - font().pixelSize() / 2.0, height() / 2.0);
    QPen pen(to_qcolor(look.handle), 1.5);
    painter.setPen(pen);
    painter.drawPolyline(
        QPolygonF({centre + QPointF(-size, -size / 2.0), centre + QPointF(0, size / 2.0),
                   centre + QPointF(size, -size / 2.0)}));
    // While the popup is open its list takes the keys, so the ring is left off.
    if (hasFocus() && !open_) {
        paint_focus_ring(painter, rect(), look.radius, shared_.theme);
    }
}

void PickWidget::enterEvent(QEnterEvent* event) {
    QComboBox::enterEvent(event);
    hovered_ = true;
    update();
}

void PickWidget::leaveEvent(QEvent* event) {
    QComboBox::leaveEvent(event);
    hovered_ = false;
    update();
}

ScrollWidget::ScrollWidget(const Shared& shared, QWidget* parent)
    : QScrollArea(parent), shared_(shared) {
    setFrameShape(QFrame::NoFrame);
    // Tab goes to the controls inside; moving the focus scrolls them into view.
    setFocusPolicy(Qt::NoFocus);
    // The content follows the viewport's width, so texts wrap to it and no sideways scrolling is
    // needed.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the area fills itself, so the background behind them shows.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // The filter sits on the area and on its scroll bar, so the pointer entering or leaving either
    // one is noticed.
    installEventFilter(this);
    verticalScrollBar()->installEventFilter(this);
    restyle();
}

// Keeps near_, which picks the thumb's look, in step with the pointer. The thumb also counts as
// near while it is dragged, even if the pointer has left the area. Events are only watched here
// and go on to the base class.
bool ScrollWidget::eventFilter(QObject* watched, QEvent* event) {
    bool dragging = verticalScrollBar()->isSliderDown();
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave ||
        event->type() == QEvent::MouseButtonRelease) {
        bool near = underMouse() || dragging;
        // A new style sheet makes Qt restyle the bar, so it is set only when near_ flips.
        if (near != near_) {
            near_ = near;
            restyle();
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void ScrollWidget::restyle() {
    ScrollLook look = scroll_style(shared_.theme, near_);
    // Only the thumb's colour varies. HexArgb writes the alpha too, so a see-through thumb stays
    // see-through. The sheet gives the arrow buttons no height, and the thumb keeps at least 20
    // pixels, so it can still be grabbed on a long page.
    QColor thumb = to_qcolor(look.thumb);
    verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 0; "
                       "border: 1px solid transparent; border-radius: 3px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px; "
                       "border: 1px solid transparent; min-height: 20px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: "
                       "transparent; }")
            .arg(thumb.name(QColor::HexArgb)));
}

}  // namespace parlow::settings::qt
