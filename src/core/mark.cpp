#include "core/mark.hpp"

#include <algorithm>
#include <cmath>

namespace parlow {
namespace {

// The drawing is laid out on the unit square, y growing downwards; each
// shape is a signed distance (negative inside), so that one rule turns every
// edge into coverage at any size.
struct Point {
    double x;
    double y;
};

double length(double x, double y) {
    return std::hypot(x, y);
}

double segment_distance(Point p, Point a, Point b) {
    double dx = b.x - a.x;
    double dy = b.y - a.y;
    double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return length(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

double rounded_square(Point p) {
    constexpr double kHalf = 0.5;
    constexpr double kRadius = 0.22;
    double qx = std::abs(p.x - 0.5) - (kHalf - kRadius);
    double qy = std::abs(p.y - 0.5) - (kHalf - kRadius);
    double outside = length(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - kRadius;
}

constexpr double kCentre = 0.5;
constexpr double kStroke = 0.085;
constexpr double kCapsuleTop = 0.26;
constexpr double kCapsuleBottom = 0.42;
constexpr double kCapsuleRadius = 0.12;
constexpr double kArcRadius = 0.225;
constexpr double kStemBottom = 0.78;
constexpr double kBaseHalfWidth = 0.14;

// The stand's arc: the lower half of a circle around the capsule's foot.
double stand_arc(Point p) {
    Point c{kCentre, kCapsuleBottom};
    if (p.y >= c.y) {
        return std::abs(length(p.x - c.x, p.y - c.y) - kArcRadius) - kStroke / 2;
    }
    double left = length(p.x - (c.x - kArcRadius), p.y - c.y);
    double right = length(p.x - (c.x + kArcRadius), p.y - c.y);
    return std::min(left, right) - kStroke / 2;
}

double microphone(Point p) {
    double capsule =
        segment_distance(p, {kCentre, kCapsuleTop}, {kCentre, kCapsuleBottom}) - kCapsuleRadius;
    double stem =
        segment_distance(p, {kCentre, kCapsuleBottom + kArcRadius}, {kCentre, kStemBottom}) -
        kStroke / 2;
    double base = segment_distance(p, {kCentre - kBaseHalfWidth, kStemBottom},
                                   {kCentre + kBaseHalfWidth, kStemBottom}) -
                  kStroke / 2;
    return std::min({capsule, stand_arc(p), stem, base});
}

// How much of a pixel a shape covers, from its distance at the pixel's
// centre: a one-pixel ramp across the edge.
double coverage(double distance, int size) {
    return std::clamp(0.5 - distance * size, 0.0, 1.0);
}

uint8_t channel(double value) {
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

}  // namespace

MarkImage render_mark(int size) {
    MarkImage image;
    if (size < 1) {
        return image;
    }
    image.size = size;
    image.rgba.resize(static_cast<size_t>(size) * size * 4);
    uint8_t* out = image.rgba.data();
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            Point p{(column + 0.5) / size, (row + 0.5) / size};
            double square = coverage(rounded_square(p), size);
            double white = coverage(microphone(p), size);
            auto mix = [white](uint8_t blue_channel) {
                return channel((blue_channel / 255.0) * (1 - white) + white);
            };
            *out++ = mix(kMarkRed);
            *out++ = mix(kMarkGreen);
            *out++ = mix(kMarkBlue);
            *out++ = channel(square);
        }
    }
    return image;
}

}  // namespace parlow
