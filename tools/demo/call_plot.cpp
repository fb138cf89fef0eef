/*
 * Draws a measured call as a picture of four stacked panels: three waveforms and a bar chart of
 * echo attenuation per second. WriteCallPlot finds one amplitude scale for the three traces, lets
 * the helpers paint each panel onto an in-memory canvas, adds the time axis and passes the pixels
 * to WritePng. Later painting covers earlier painting, so the shading has to go down before the
 * trace and the axes after both. The three waveforms are expected to start at the same moment and
 * share one sample rate, as a single samples-per-pixel factor places them all.
 */
#include "tools/demo/call_plot.h"

#include "tools/demo/png_file.h"
#include "tools/demo/summary_table.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

constexpr int kWidth = 1000, kLeft = 130, kRight = 20, kTop = 34, kPanel = 130, kGap = 26, kBottom = 36;
constexpr int kPanels = 4;
// Comes to 34 + 4 x 156 + 36 = 694 pixels. The plot area is 1000 - 130 - 20 = 850 columns wide,
// with the labels in the left margin.
constexpr int kHeight = kTop + kPanels * (kPanel + kGap) + kBottom;
// The attenuation axis ends at kTopDb, where taller bars are cut off; kGoalDb is where the red
// line goes.
constexpr double kTopDb = 50.0, kGoalDb = 30.0;

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x202020, kGrey = 0xB0B0B0, kFarShade = 0xE2ECF8,
                   kDoubleTalkShade = 0xFBE8D2, kRed = 0xD03030;
constexpr uint32_t kTraceColours[3] = {0x2E5FA8, 0x505050, 0x2E8B57};

// 5 x 7 glyphs, one row a byte, high bit on the left.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
};

// A picture of fixed size, one 0xRRGGBB value a pixel in rows from the top, white at first. All
// drawing ends in Put, which drops pixels outside the picture, so callers may draw over the edge.
class Canvas {
public:
    Canvas() : pixels_(size_t(kWidth) * kHeight, kWhite) {}

    void Put(int x, int y, uint32_t colour) {
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) pixels_[size_t(y) * kWidth + size_t(x)] = colour;
    }
    // Both corners are included and may come in either order: equal x values give a line one pixel
    // wide.
    void Fill(int x0, int y0, int x1, int y1, uint32_t colour) {
        for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
            for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) Put(x, y, colour);
    }
    // Text at twice the glyphs' size; (x, y) is its top left corner.
    void Text(int x, int y, const std::string& text, uint32_t colour) {
        for (char raw : text) {
            // The table has capitals only, so lower case is raised first; the cast keeps toupper
            // defined for negative char values.
            char c = char(std::toupper(static_cast<unsigned char>(raw)));
            for (const Glyph& g : kGlyphs) {
                // A character without a glyph, such as the space, paints nothing but still
                // advances the position.
                if (g.c != c) continue;
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        if (g.rows[row] & (0x10 >> col)) Fill(x + 2 * col, y + 2 * row, x + 2 * col + 1, y + 2 * row + 1, colour);
            }
            // Ten pixels of glyph and two of gap.
            x += 12;
        }
    }
    const std::vector<uint32_t>& Pixels() const { return pixels_; }

private:
    std::vector<uint32_t> pixels_;
};

// Panels count from 0 at the top; panel 3 starts at 34 + 3 x 156 = 502.
int PanelTop(int panel) { return kTop + panel * (kPanel + kGap); }

void ShadeStretches(Canvas& canvas, const CallMeasurement& call, int top, double samplesPerPixel) {
    // The stretches are windows of 10 ms, 160 samples at 16 kHz. Each column takes the colour of
    // the window at its left edge, so in a long call some windows are not seen: 60 s put 6000
    // windows on 850 columns.
    const double window = call.sampleRate / 100.0;
    for (int x = 0; x < kWidth - kLeft - kRight; ++x) {
        size_t w = size_t(x * samplesPerPixel / window);
        // The stretches stop where the sent audio stops, which can be before the end of the plot;
        // the rest stays white.
        if (w >= call.stretches.size()) break;
        uint32_t shade = call.stretches[w] == Stretch::FarEndAlone  ? kFarShade
                         : call.stretches[w] == Stretch::DoubleTalk ? kDoubleTalkShade
                                                                    : kWhite;
        canvas.Fill(kLeft + x, top, kLeft + x, top + kPanel - 1, shade);
    }
}

// Each column is a vertical line from the lowest to the highest sample it covers, so a short peak
// stays visible however many samples share the column.
void DrawTrace(Canvas& canvas, const std::vector<float>& trace, int top, double samplesPerPixel, double scale,
               uint32_t colour) {
    const int middle = top + kPanel / 2;
    for (int x = 0; x < kWidth - kLeft - kRight; ++x) {
        size_t from = size_t(x * samplesPerPixel), to = std::min(trace.size(), size_t((x + 1) * samplesPerPixel));
        // Reached when the trace ends before the plot does; minmax_element must not be given an
        // empty range, as its results are dereferenced.
        if (from >= to) break;
        auto [low, high] = std::minmax_element(trace.begin() + long(from), trace.begin() + long(to));
        // A sample equal to scale reaches 65 - 2 = 63 pixels from the middle, which leaves a small
        // margin in the panel. Positive values go up, towards smaller y.
        int y0 = middle - int(std::lround(*high / scale * (kPanel / 2 - 2)));
        int y1 = middle - int(std::lround(*low / scale * (kPanel / 2 - 2)));
        canvas.Fill(kLeft + x, y0, kLeft + x, y1, colour);
    }
    canvas.Fill(kLeft, middle, kWidth - kRight - 1, middle, kGrey);
}

void DrawAttenuation(Canvas& canvas, const CallMeasurement& call, int top, double pixelsPerSecond) {
    // 0 dB falls on the panel's last row and 50 dB on its first. For 30 dB, 30 / 50 x 129 rounds
    // to 77 rows up, which is top + 52.
    auto yOf = [&](double db) { return top + kPanel - 1 - int(std::lround(std::clamp(db, 0.0, kTopDb) / kTopDb * (kPanel - 1))); };
    for (size_t s = 0; s < call.perSecondDb.size(); ++s) {
        double db = call.perSecondDb[s];
        // NaN marks a second in which no echo was measured; it gets no bar, unlike a measured 0
        // dB.
        if (std::isnan(db)) continue;
        int x0 = kLeft + int(s * pixelsPerSecond) + 3, x1 = kLeft + int((s + 1) * pixelsPerSecond) - 3;
        // The last second may be only partly in the call, so its bar is cut at the right edge.
        canvas.Fill(x0, yOf(db), std::min(x1, kWidth - kRight - 1), top + kPanel - 1, kTraceColours[0]);
        canvas.Text(x0, yOf(db) - 18, Format("%.0f", db), kBlack);
    }
    canvas.Fill(kLeft, yOf(kGoalDb), kWidth - kRight - 1, yOf(kGoalDb), kRed);
    // The 0 dB label is raised by 6 more pixels so that its 14 rows end on the panel's last row,
    // clear of the axis.
    for (double db : {0.0, kGoalDb, kTopDb}) canvas.Text(kLeft - 52, yOf(db) - 7 - (db == 0.0 ? 6 : 0), Format("%2.0f DB", db), kBlack);
}

}  // namespace

bool WriteCallPlot(const std::string& path, const CallMeasurement& call) {
    Canvas canvas;
    const size_t samples = call.microphone.size();
    // Both values are divided by further down, directly or through the length in seconds.
    if (samples == 0 || call.sampleRate <= 0) return false;
    const int plotWidth = kWidth - kLeft - kRight;
    const double samplesPerPixel = double(samples) / plotWidth;
    const double seconds = double(samples) / call.sampleRate;
    // Starts at 1 so that a silent call does not divide by zero. One scale for all three traces
    // keeps their heights comparable.
    double scale = 1.0;
    for (const auto* trace : {&call.farEnd, &call.microphone, &call.sent})
        for (float v : *trace) scale = std::max(scale, double(std::abs(v)));

    canvas.Text(kLeft, 8, "shaded: far end alone (blue), double talk (orange)", kBlack);
    const std::vector<float>* traces[3] = {&call.farEnd, &call.microphone, &call.sent};
    const char* labels[kPanels] = {"far end", "microphone", "sent", "echo att."};
    for (int p = 0; p < kPanels; ++p) {
        const int top = PanelTop(p);
        canvas.Text(4, top + kPanel / 2 - 7, labels[p], kBlack);
        if (p < 3) {
            ShadeStretches(canvas, call, top, samplesPerPixel);
            DrawTrace(canvas, *traces[p], top, samplesPerPixel, scale, kTraceColours[p]);
        } else {
            DrawAttenuation(canvas, call, top, plotWidth / seconds);
        }
        canvas.Fill(kLeft - 1, top, kLeft - 1, top + kPanel - 1, kBlack);
        canvas.Fill(kLeft - 1, top + kPanel, kWidth - kRight - 1, top + kPanel, kBlack);
    }
    // Wider steps keep the labels apart: a call of 20 s is marked every 2 s, one of 60 s every 10
    // s.
    const int step = seconds > 30 ? 10 : seconds > 12 ? 2 : 1;
    const int axis = PanelTop(kPanels - 1) + kPanel;
    for (int s = 0; s <= int(seconds); s += step) {
        int x = kLeft + int(std::lround(s * plotWidth / seconds));
        canvas.Fill(x, axis, x, axis + 4, kBlack);
        canvas.Text(x - 6, axis + 8, Format("%d", s), kBlack);
    }
    canvas.Text(4, axis + 8, "time (s)", kBlack);
    return WritePng(path, kWidth, kHeight, canvas.Pixels());
}
