// SPDX-License-Identifier: MIT
// draw-fade-curves: writes an SVG of the four fade curves, computed by the program's own fadeGain,
// as amplitude and in decibels over a 30-second fade.
//   draw-fade-curves OUTPUT.svg
#include <cmath>
#include <cstdio>

#include "fade/fade.h"
#include "wav/format.h"

namespace {

// Plots the gain of each fade curve over a 30-second fade as one standalone SVG, once by amplitude
// and once in decibels. The main function opens the output, writes the header and styles, has
// drawPanel add both panels, then writes the legend and closes the file. For each sampled frame
// drawPanel asks fadeGain for the gain and yOf for its height. Everything goes straight to the
// stream, so call order is document order, and later shapes paint over earlier ones.
constexpr int kPoints = 600;
constexpr double kPanelWidth = 420;
constexpr double kPanelHeight = 260;
// The second panel's title spells out this floor as text, so change both together. The dB labels
// divide it by 4 in whole numbers.
constexpr double kFloorDb = -80;

struct Panel {
    // Left and top are the corner of the plot area itself; the title and axis labels are drawn
    // outside it.
    double left;
    double top;
    const char* title;
    bool decibels;
};

// Each curve's colour, by pattern number.
const char* const kColours[kCurveCount] = {"#d1495b", "#00798c", "#edae49", "#3d5a80"};

// Vertical position in a panel: amplitude 1..0, or 0 dB down to the floor.
double yOf(const Panel& panel, double gain) {
    double level = gain;
    if (panel.decibels) {
        // A gain of 0 has no finite logarithm, so it is put on the floor directly.
        const double db = gain > 0 ? 20 * std::log10(gain) : kFloorDb;
        // Maps 0 dB to 1 and the floor to 0, clamping anything lower to the bottom edge. A gain of
        // 0.1 is -20 dB, so the level is 1 - 0.25 = 0.75, drawn 65 units below the top.
        level = 1 - (db < kFloorDb ? kFloorDb : db) / kFloorDb;
    }
    // SVG y grows downward, hence the inverted level.
    return panel.top + (1 - level) * kPanelHeight;
}

void drawPanel(std::FILE* out, const Panel& panel) {
    const double right = panel.left + kPanelWidth;
    const double bottom = panel.top + kPanelHeight;
    std::fprintf(out, "  <text x=\"%.1f\" y=\"%.1f\" class=\"title\">%s</text>\n", panel.left, panel.top - 12,
                 panel.title);
    for (int i = 0; i <= 4; ++i) {
        const double y = panel.top + kPanelHeight * i / 4;
        std::fprintf(out, "  <line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n", panel.left, y,
                     right, y);
        if (panel.decibels) {
            // Multiplying before dividing keeps the integer steps: 0, -20, -40, -60, -80.
            std::fprintf(out, "  <text x=\"%.1f\" y=\"%.1f\" class=\"label\" text-anchor=\"end\">%d dB</text>\n",
                         panel.left - 6, y + 4, static_cast<int>(kFloorDb) * i / 4);
        } else {
            std::fprintf(out, "  <text x=\"%.1f\" y=\"%.1f\" class=\"label\" text-anchor=\"end\">%.2f</text>\n",
                         panel.left - 6, y + 4, 1.0 - i / 4.0);
        }
    }
    for (int i = 0; i <= 6; ++i) {
        const double x = panel.left + kPanelWidth * i / 6;
        std::fprintf(out, "  <line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n", x, panel.top,
                     x, bottom);
        std::fprintf(out, "  <text x=\"%.1f\" y=\"%.1f\" class=\"label\" text-anchor=\"middle\">%d s</text>\n", x,
                     bottom + 16, i * 5);
    }
    const std::int32_t D = 30 * kSampleRate;
    for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
        std::fprintf(out, "  <polyline class=\"curve\" stroke=\"%s\" points=\"", kColours[pattern]);
        for (int i = 0; i <= kPoints; ++i) {
            // Spreads kPoints + 1 samples from frame 0 to D - 1, the last frame of the fade.
            const auto n = static_cast<std::int32_t>(static_cast<std::int64_t>(D - 1) * i / kPoints);
            const double x = panel.left + kPanelWidth * n / D;
            std::fprintf(out, "%s%.2f,%.2f", i == 0 ? "" : " ", x, yOf(panel, fadeGain(static_cast<FadePattern>(pattern), n, D)));
        }
        std::fprintf(out, "\"/>\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw-fade-curves OUTPUT.svg\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "%s could not be created.\n", argv[1]);
        return 1;
    }
    // Comes to 1010: the panels span 60 to 480 and 570 to 990, leaving 20 at the right.
    const double width = 2 * kPanelWidth + 170;
    const double height = kPanelHeight + 130;
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">\n"
                 "  <title>The four fade curves over a 30-second fade</title>\n"
                 "  <style>\n"
                 "    .title { font: bold 14px sans-serif; fill: #222; }\n"
                 "    .label { font: 11px sans-serif; fill: #555; }\n"
                 "    .grid { stroke: #ddd; stroke-width: 1; }\n"
                 "    .curve { fill: none; stroke-width: 2; }\n"
                 "  </style>\n"
                 "  <rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n",
                 width, height, width, height);
    drawPanel(out, Panel{60, 40, "Gain (amplitude)", false});
    drawPanel(out, Panel{60 + kPanelWidth + 90, 40, "Gain (dB, floor -80)", true});
    for (int i = 0; i < kCurveCount; ++i) {
        const double x = 60 + i * 180.0;
        const double y = kPanelHeight + 100;
        std::fprintf(out, "  <line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"curve\" stroke=\"%s\"/>\n", x,
                     y, x + 28, y, kColours[i]);
        std::fprintf(out, "  <text x=\"%.1f\" y=\"%.1f\" class=\"label\">p%d %s</text>\n", x + 36, y + 4, i,
                     kCurveNames[i]);
    }
    std::fprintf(out, "</svg>\n");
    // Closing flushes buffered output, so a write failure may first show up here.
    if (std::ferror(out) != 0 || std::fclose(out) != 0) {
        std::fprintf(stderr, "%s could not be written.\n", argv[1]);
        return 1;
    }
    return 0;
}
