#include "platform/x11/overlay_paint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "platform/x11/overlay_window.hpp"

namespace parlow::platform::x11 {
namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr Rgb kBackground{28, 28, 32};
constexpr Rgb kLabel{240, 240, 244};
constexpr Rgb kSeconds{154, 160, 171};
constexpr Rgb kTrack{58, 60, 68};
constexpr Rgb kStreaming{91, 155, 213};
constexpr Rgb kBatch{76, 175, 122};

class Painted {
  public:
    explicit Painted(const OverlayPaint& paint)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kOverlayWidth, kOverlayHeight),
                   cairo_surface_destroy) {
        paint_overlay(surface_.get(), paint);
    }

    Rgb at(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(surface_.get());
        int stride = cairo_image_surface_get_stride(surface_.get());
        uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
        return {static_cast<int>(pixel >> 16 & 0xff), static_cast<int>(pixel >> 8 & 0xff),
                static_cast<int>(pixel & 0xff)};
    }

    // How many pixels of `colour` the box from (left, top) to (right, bottom) holds.
    int count(Rgb colour, int left, int top, int right, int bottom) const {
        int n = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                n += at(x, y) == colour;
            }
        }
        return n;
    }

    // The leftmost column of the box that is not background; nothing when all is.
    std::optional<int> first_ink(int left, int top, int right, int bottom) const {
        for (int x = left; x < right; ++x) {
            for (int y = top; y < bottom; ++y) {
                if (at(x, y) != kBackground) {
                    return x;
                }
            }
        }
        return std::nullopt;
    }

  private:
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface_;
};

TEST(OverlayPaint, TheMeterSitsWhereThePanelSaysWithHalfOfItFilled) {
    Painted panel({0.5f, 3.4f, false});
    // Down the meter's middle column: track, fill from 65 to 84, a gap, the stem, the base.
    for (int y = 40; y < 105; ++y) {
        Rgb want = y < 46   ? kBackground
                   : y < 65 ? kTrack
                   : y < 84 ? kBatch
                   : y < 86 ? kBackground
                   : y < 98 ? kTrack
                            : kBackground;
        EXPECT_EQ(panel.at(113, y), want) << "y " << y;
    }
    // 24 pixels wide around x = 113: the track, the fill and the base; the stem is 4 wide.
    for (auto [y, colour] : {std::pair{60, kTrack}, {70, kBatch}, {96, kTrack}}) {
        EXPECT_EQ(panel.at(100, y), kBackground) << "y " << y;
        EXPECT_EQ(panel.at(101, y), colour) << "y " << y;
        EXPECT_EQ(panel.at(124, y), colour) << "y " << y;
        EXPECT_EQ(panel.at(125, y), kBackground) << "y " << y;
    }
    EXPECT_EQ(panel.at(110, 90), kBackground);
    EXPECT_EQ(panel.at(111, 90), kTrack);
    EXPECT_EQ(panel.at(114, 90), kTrack);
    EXPECT_EQ(panel.at(115, 90), kBackground);
    // The track's ends are round: its corners show the background.
    EXPECT_EQ(panel.at(101, 46), kBackground);
    EXPECT_EQ(panel.at(124, 83), kBackground);
    EXPECT_EQ(panel.at(0, 0), kBackground);
    EXPECT_EQ(panel.at(226, 115), kBackground);
}

TEST(OverlayPaint, TheFillFollowsTheShownLevelClampedToTheTrack) {
    const struct {
        float level;
        std::optional<int> top;  // the fill's first row in the middle column
    } cases[] = {
        {0.0f, std::nullopt},
        {0.5f, 65},
        {0.45f, 67},  // 17.1 pixels: whole pixels only
        {1.0f, 46},
        {2.0f, 46},
        {-0.5f, std::nullopt},
        {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        Painted panel({c.level, 0, false});
        std::optional<int> top;
        for (int y = 46; y < 84 && !top; ++y) {
            if (panel.at(113, y) == kBatch) {
                top = y;
            }
        }
        EXPECT_EQ(top, c.top) << "level " << c.level;
        if (top) {
            EXPECT_EQ(panel.at(113, 83), kBatch) << "level " << c.level;
        }
    }
}

TEST(OverlayPaint, FillColoursAndLabelsForBatchAndStreaming) {
    Painted batch({1.0f, 3.4f, false});
    Painted streaming({1.0f, 3.4f, true});
    EXPECT_EQ(batch.at(113, 70), kBatch);
    EXPECT_EQ(streaming.at(113, 70), kStreaming);
    // The label, from x = 32 below y = 14, in its colour and nowhere near the seconds.
    for (const Painted* panel : {&batch, &streaming}) {
        EXPECT_GT(panel->count(kLabel, 32, 14, 120, 34), 40);
        EXPECT_EQ(panel->first_ink(0, 0, 120, 40), 32 + 1);
        EXPECT_EQ(panel->count(kLabel, 130, 0, 227, 40), 0);
        EXPECT_EQ(panel->count(kSeconds, 0, 0, 130, 116), 0);
    }
    EXPECT_NE(batch.count(kLabel, 32, 14, 120, 34), streaming.count(kLabel, 32, 14, 120, 34))
        << "\"Listening\" and \"Streaming\" look alike";
}

TEST(OverlayPaint, TheSecondsEndEighteenPixelsFromTheRightEdge) {
    Painted short_time({0, 3.4f, false});
    Painted long_time({0, 123.45f, false});
    for (const Painted* panel : {&short_time, &long_time}) {
        EXPECT_GT(panel->count(kSeconds, 130, 16, 209, 36), 20);
        // Nothing right of x = 209 but the glyphs' soft edge.
        EXPECT_EQ(panel->count(kSeconds, 209, 0, 227, 40), 0);
        EXPECT_EQ(panel->first_ink(211, 0, 227, 116), std::nullopt);
        EXPECT_EQ(panel->count(kSeconds, 130, 0, 227, 16), 0);
    }
    // A longer text reaches further left: "123.5s" against "3.4s".
    EXPECT_LT(*long_time.first_ink(130, 16, 209, 36), *short_time.first_ink(130, 16, 209, 36) - 15);
}

TEST(OverlayPaint, TheOutlineIsTheWindowWithRoundedCorners) {
    // Each pixel of the window: inside the outline or not.
    bool inside[kOverlayHeight][kOverlayWidth] = {};
    for (const Rect& row : overlay_shape()) {
        for (int y = row.y; y < row.y + row.height; ++y) {
            for (int x = row.x; x < row.x + row.width; ++x) {
                ASSERT_TRUE(x >= 0 && x < kOverlayWidth && y >= 0 && y < kOverlayHeight);
                EXPECT_FALSE(inside[y][x]) << "twice: " << x << ", " << y;
                inside[y][x] = true;
            }
        }
    }
    int outside = 0;
    for (int y = 0; y < kOverlayHeight; ++y) {
        for (int x = 0; x < kOverlayWidth; ++x) {
            bool in_corner =
                (x < 9 || x >= kOverlayWidth - 9) && (y < 9 || y >= kOverlayHeight - 9);
            if (!in_corner) {
                EXPECT_TRUE(inside[y][x]) << x << ", " << y;
            }
            // The same from every corner.
            EXPECT_EQ(inside[y][x], inside[kOverlayHeight - 1 - y][x]) << x << ", " << y;
            EXPECT_EQ(inside[y][x], inside[y][kOverlayWidth - 1 - x]) << x << ", " << y;
            outside += !inside[y][x];
        }
    }
    // Four corners cut by a circle of radius 9: about (81 - 81 pi / 4) pixels each.
    EXPECT_NEAR(outside, 4 * (81 - 81 * M_PI / 4), 12);
    EXPECT_FALSE(inside[0][0]);
    EXPECT_TRUE(inside[0][9]);
    EXPECT_TRUE(inside[9][0]);
}

TEST(OverlayPlacement, TheMonitorThatHoldsTheWindow) {
    const Rect monitors[] = {{0, 0, 1280, 800}, {1280, 100, 1024, 768}};
    const struct {
        Rect window;
        std::optional<Rect> monitor;
    } cases[] = {
        {{100, 100, 400, 300}, monitors[0]},
        {{1400, 200, 300, 200}, monitors[1]},
        // Across both: the one that holds more of it.
        {{1200, 200, 400, 200}, monitors[1]},
        {{1000, 200, 400, 200}, monitors[0]},
        // On none of them: the nearest.
        {{2400, 300, 100, 100}, monitors[1]},
        {{100, 850, 100, 100}, monitors[0]},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monitor_holding(c.window, monitors), c.monitor)
            << c.window.x << "," << c.window.y;
    }
    EXPECT_EQ(monitor_holding({0, 0, 10, 10}, {}), std::nullopt);
}

TEST(OverlayPlacement, TheWorkAreaAndThePanelsCorner) {
    const Rect monitor{1280, 100, 1024, 768};
    const struct {
        Rect monitor;
        std::optional<Rect> published;
        Rect work;
        std::pair<int, int> origin;
    } cases[] = {
        {monitor, std::nullopt, monitor, {1280 + 1024 - 243, 100 + 16}},
        // A panel along the top of the whole screen, a dock on the right.
        {monitor, Rect{0, 130, 2264, 770}, {1280, 130, 984, 738}, {1280 + 984 - 243, 130 + 16}},
        // A work area that misses the monitor altogether is not this monitor's.
        {monitor, Rect{0, 0, 1280, 800}, monitor, {1280 + 1024 - 243, 116}},
        // Narrower than the panel's room: at the left edge.
        {{0, 0, 200, 600}, std::nullopt, {0, 0, 200, 600}, {0, 16}},
        {{500, 20, 243, 600}, std::nullopt, {500, 20, 243, 600}, {500, 36}},
    };
    for (const auto& c : cases) {
        Rect work = monitor_work_area(c.monitor, c.published);
        EXPECT_EQ(work, c.work) << c.monitor.x << "," << c.monitor.width;
        EXPECT_EQ(overlay_origin(work), c.origin) << c.monitor.x << "," << c.monitor.width;
    }
}

}  // namespace
}  // namespace parlow::platform::x11
