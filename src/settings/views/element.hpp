#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "settings/core/messages.hpp"
#include "settings/views/theme.hpp"

// The views' output: a tree of plain values that says what the window shows,
// with sizes in logical pixels, and which Message each widget emits. The Qt
// layer turns it into widgets; nothing here knows the toolkit.
namespace parlow::settings {

struct Length {
    enum class Kind { Shrink, Fill, Portion, Fixed };
    Kind kind = Kind::Shrink;
    float value = 0;  // the portion, or the fixed size

    static Length shrink() { return {}; }
    static Length fill() { return {Kind::Fill, 1}; }
    static Length portion(float n) { return {Kind::Portion, n}; }
    static Length fixed(float px) { return {Kind::Fixed, px}; }
    bool operator==(const Length&) const = default;
};

struct Padding {
    float top = 0, right = 0, bottom = 0, left = 0;

    static Padding all(float p) { return {p, p, p, p}; }
    static Padding vh(float v, float h) { return {v, h, v, h}; }
    bool operator==(const Padding&) const = default;
};

// 8-bit RGBA pixels, row by row.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

struct Element;
using Elements = std::vector<Element>;

namespace el {

// What a screen reader is told a control is; an empty name stands for the
// visible text inside it.
enum class Role { None, Button, PageTab, CheckBox, ListItem };

struct Access {
    Role role = Role::None;
    std::string name;
    std::string description;
    bool checked = false;  // a check box's tick, a page tab's selection
    bool operator==(const Access&) const = default;
};

struct Column {
    Elements children;
    float spacing = 0;
    Length width;
};

struct Row {
    Elements children;
    float spacing = 0;
    Length width;
    bool center_y = false;
};

enum class Font { Default, Bold, Icons };

struct Text {
    std::string content;
    float size = 16;
    std::optional<Color> color;  // nothing: the theme's text colour
    Font font = Font::Default;
    bool wrap = true;
    std::optional<float> line_height_px;  // nothing: 1.3 times the size
    Length width;
};

struct Space {
    Length width;
    Length height;
};

struct Image {
    std::shared_ptr<const RgbaImage> image;
    float width = 0, height = 0;
};

struct Container {
    std::unique_ptr<Element> child;
    Padding padding;
    Length width;
    Length height;
    ContainerLook look;
    bool center_x = false;
    bool center_y = false;
    Access access;
};

struct Button {
    std::unique_ptr<Element> content;
    Padding padding;
    std::optional<float> height;
    ButtonStyle style;
    std::optional<Message> on_press;  // nothing: it cannot be pressed
    Access access{.role = Role::Button};
};

struct TextInput {
    std::string value;
    std::string placeholder;
    Length width = Length::fill();
    Padding padding = Padding::all(5);
    float size = 16;
    std::function<Message(std::string)> on_input;
    std::string name;  // its label; nothing: the placeholder
};

struct PickList {
    std::vector<std::string> options;
    std::string selected;  // shown even when it is not among the options
    std::function<Message(size_t index)> on_select;
    Color open_background, open_border;
    Padding padding = Padding::vh(5, 10);
    float size = 16;
    std::string name;  // its label
};

struct Scroll {
    std::unique_ptr<Element> child;
};

// A column of `count` items of which only those near the visible part of the
// enclosing scroll are built, so a list of thousands shows and filters at once.
struct LazyColumn {
    size_t count = 0;
    float spacing = 0;
    std::function<Element(size_t index)> item;
};

}  // namespace el

using Node = std::variant<el::Column, el::Row, el::Text, el::Space, el::Image, el::Container,
                          el::Button, el::TextInput, el::PickList, el::Scroll, el::LazyColumn>;

struct Element {
    Node node;

    template <class T>
    Element(T value) : node(std::move(value)) {}
};

inline std::unique_ptr<Element> boxed(Element element) {
    return std::make_unique<Element>(std::move(element));
}

}  // namespace parlow::settings
