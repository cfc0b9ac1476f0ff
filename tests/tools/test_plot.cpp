// SPDX-License-Identifier: GPL-3.0-or-later
// --plot: the picture is written in each format and size; a sine is drawn where the frequency
// axis says it is, a short burst in a long file where the time axis says, every one-frame burst
// of a long input at every size, and a quiet partial shows on the default dB scale; the title and
// labels fit; a picture is renamed into place, and a write error gives its reason.
#include "analysis/Format.h"
#include "tests/tools/ToolRun.h"

#include <QImage>

#include <numbers>
#include <regex>
#include <sys/stat.h>

namespace {

using namespace kvel::test;

constexpr double kTopHz = 4000; // the frequency axis runs from 0 to here

struct Span {
    int first = -1; // pixel columns
    int last = -1;
};

// The longest run of pixels in row `y` that pass `inside`.
template <typename Inside> Span longestRun(const QImage& image, int y, Inside inside) {
    Span best, current;
    for (int x = 0; x < image.width(); ++x) {
        if (!inside(image.pixelColor(x, y))) {
            current = {};
            continue;
        }
        if (current.first < 0) current.first = x;
        current.last = x;
        if (current.last - current.first > best.last - best.first) best = current;
    }
    return best;
}

int brightness(const QColor& c) {
    return c.red() + c.green() + c.blue();
}

// The frequency of pixel column x (its centre) on an axis that spans `run`.
double hzAt(double x, const Span& run) {
    return (x - run.first + 0.5) / (run.last - run.first + 1) * kTopHz;
}

bool paper(const QColor& c) {
    return brightness(c) >= 700;
}

// The plot area of a spectrogram: the largest block that is not paper, found across row `y` and
// down the column in its middle.
struct Area {
    Span across, down;
    double hz(int x) const { return hzAt(x, across); }
    int xAt(double hz) const {
        return across.first + static_cast<int>(hz / kTopHz * (across.last - across.first + 1));
    }
    int yAt(double seconds, double length) const {
        return down.first + static_cast<int>(seconds / length * (down.last - down.first + 1));
    }
};

Area plotArea(const QImage& image, int y) {
    Area a;
    a.across = longestRun(image, y, [](const QColor& c) { return !paper(c); });
    const int x = (a.across.first + a.across.last) / 2;
    for (int row = 0, start = -1; row <= image.height(); ++row) {
        const bool inside = row < image.height() && !paper(image.pixelColor(x, row));
        if (inside && start < 0) start = row;
        if (!inside && start >= 0) {
            if (row - 1 - start > a.down.last - a.down.first) a.down = {start, row - 1};
            start = -1;
        }
    }
    return a;
}

class Plot : public ToolTest {
  protected:
    std::string sine() {
        const std::string path = file("sine.wav");
        writeSine(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kvel::kSampleRate, 1, 0.5, 1234, 2.0);
        return path;
    }
    QImage draw(const std::vector<std::string>& args) {
        const Outcome o = runTool(args);
        EXPECT_EQ(o.status, 0) << o.err;
        QImage image;
        EXPECT_TRUE(image.load(QString::fromStdString(args[args.size() - 2])));
        return image;
    }
};

// Across the spectrogram (black at no level, never white), the brightest point of a row, taken
// as the centre of the columns at least half as bright as the brightest, is the sine's frequency.
TEST_F(Plot, SpectrogramIsBrightestAtTheSine) {
    const std::string picture = file("sine.png");
    const Outcome o = runTool({"--plot", picture, sine()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "") << "a picture instead of CSV";
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(picture)));
    const int y = image.height() / 2;
    const Span map = longestRun(image, y, [](const QColor& c) { return brightness(c) < 765; });
    ASSERT_GT(map.last - map.first, image.width() / 2) << "the map spans most of the picture";
    int top = 0;
    for (int x = map.first; x <= map.last; ++x)
        top = std::max(top, brightness(image.pixelColor(x, y)));
    ASSERT_GT(top, 300) << "the sine shows";
    double weight = 0, sum = 0;
    for (int x = map.first; x <= map.last; ++x) {
        const int b = brightness(image.pixelColor(x, y));
        if (2 * b < top) continue;
        weight += b;
        sum += b * hzAt(x, map);
    }
    const double hz = sum / weight;
    EXPECT_GE(hz, 1230);
    EXPECT_LE(hz, 1240);
}

// The reduced spectrum's line is highest at the sine, within a grid step: the plot area is where
// the bottom axis line runs.
TEST_F(Plot, ReducedSpectrumPeaksAtTheSine) {
    const std::string picture = file("max.png");
    const Outcome o = runTool({"--reduce", "max", "--plot", picture, sine()});
    ASSERT_EQ(o.status, 0) << o.err;
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(picture)));
    auto dark = [](const QColor& c) { return brightness(c) < 150; };
    Span axis;
    for (int y = 0; y < image.height(); ++y) {
        const Span r = longestRun(image, y, dark);
        if (r.last - r.first > axis.last - axis.first) axis = r;
    }
    ASSERT_GT(axis.last - axis.first, image.width() / 2);
    auto line = [](const QColor& c) { return c.blue() > 100 && c.red() < 100 && c.green() < 100; };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = axis.first; x <= axis.last; ++x) {
            if (!line(image.pixelColor(x, y))) continue;
            EXPECT_NEAR(hzAt(x, axis), 1234, 10);
            return;
        }
    }
    ADD_FAILURE() << "no line drawn";
}

struct FormatRow {
    const char* name;
    const char* start; // the file's first bytes
};

class PictureFormats : public Plot, public ::testing::WithParamInterface<FormatRow> {};

TEST_P(PictureFormats, Written) {
    const std::string picture = file(GetParam().name);
    const Outcome o = runTool({"--plot", picture, sine()});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string bytes = readFile(picture);
    EXPECT_EQ(bytes.substr(0, std::strlen(GetParam().start)), GetParam().start);
    EXPECT_GT(bytes.size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureFormats,
                         ::testing::Values(FormatRow{"a.png", "\x89PNG"},
                                           FormatRow{"a.pdf", "%PDF-"},
                                           FormatRow{"a.svg", "<?xml"}),
                         [](const auto& info) { return std::string(info.param.name).substr(2); });

// Ten minutes of silence with 0.3 s of 1234 Hz at 5:00: far more frames than pixel rows, and the
// burst is still drawn, where the axes say 300 s and 1234 Hz and nowhere else in time.
TEST_F(Plot, ShortBurstInALongFileIsKept) {
    constexpr int kRate = kvel::kSampleRate;
    std::vector<std::int16_t> samples(600 * kRate);
    for (int n = 0; n < 3 * kRate / 10; ++n)
        samples[300 * kRate + n] = static_cast<std::int16_t>(
            std::nearbyint(16000 * std::sin(2 * std::numbers::pi * 1234.0 * n / kRate)));
    const std::string input = file("burst.wav");
    writeSound(input, kRate, 1, SF_FORMAT_PCM_16, samples);
    const QImage image = draw({"--plot", file("burst.png"), input});
    const Area area = plotArea(image, image.height() / 4);
    ASSERT_GT(area.down.last - area.down.first, image.height() / 2);
    const int x = area.xAt(1234);
    const int expectedY = area.yAt(300.15, 600);
    int brightest = -1, top = 0;
    for (int y = area.down.first; y <= area.down.last; ++y) {
        const int b = brightness(image.pixelColor(x, y));
        if (b > 300) {
            EXPECT_NEAR(y, expectedY, 2) << "bright at " << y;
        }
        if (b > top) top = b, brightest = y;
    }
    ASSERT_GT(top, 450) << "the burst shows at full brightness";
    double weight = 0, sum = 0;
    for (int px = area.across.first; px <= area.across.last; ++px) {
        const int b = brightness(image.pixelColor(px, brightest));
        if (10 * b < 9 * top) continue;
        weight += b;
        sum += b * area.hz(px);
    }
    EXPECT_NEAR(sum / weight, 1234, 10);
}

struct ScaleRow {
    const char* label;
    std::vector<std::string> options;
    bool partialShows;
};

class QuietPartial : public Plot, public ::testing::WithParamInterface<ScaleRow> {};

// 1000 Hz at half scale and 3000 Hz 60 dB below it: on the default 90 dB scale the quiet one is
// plainly brighter than the silence beside it; on a linear scale, or 50 dB, it is not there.
TEST_P(QuietPartial, ShowsOnTheDefaultScale) {
    constexpr int kRate = kvel::kSampleRate;
    std::vector<std::int16_t> samples(5 * kRate);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n) / kRate;
        samples[n] = static_cast<std::int16_t>(
            std::nearbyint(16384 * std::sin(2 * std::numbers::pi * 1000 * t) +
                           16.384 * std::sin(2 * std::numbers::pi * 3000 * t)));
    }
    const std::string input = file("partial.wav");
    writeSound(input, kRate, 1, SF_FORMAT_PCM_16, samples);
    std::vector<std::string> args = GetParam().options;
    for (const std::string& a : {std::string("--plot"), file("partial.png"), input})
        args.push_back(a);
    const QImage image = draw(args);
    const Area area = plotArea(image, image.height() / 2);
    const int y = (area.down.first + area.down.last) / 2;
    int partial = 0;
    for (int x = area.xAt(2990); x <= area.xAt(3010); ++x)
        partial = std::max(partial, brightness(image.pixelColor(x, y)));
    const int silence = brightness(image.pixelColor(area.xAt(2500), y));
    EXPECT_LT(silence, 40);
    if (GetParam().partialShows) {
        EXPECT_GT(partial, 120) << "silence " << silence;
    } else {
        EXPECT_LT(partial, 40);
    }
    EXPECT_GT(brightness(image.pixelColor(area.xAt(1000), y)), 450) << "the loud one";
}

INSTANTIATE_TEST_SUITE_P(Scales, QuietPartial,
                         ::testing::Values(ScaleRow{"Default", {}, true},
                                           ScaleRow{"Decibels", {"--db"}, true},
                                           ScaleRow{"Range120", {"--range", "120"}, true},
                                           ScaleRow{"Range50", {"--range", "50"}, false},
                                           ScaleRow{"Linear", {"--linear"}, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// --size sets the picture's pixels; the title (an SVG keeps it as its <title>) names the input,
// its length, the step, the window and the reading.
TEST_F(Plot, SizeAndTitle) {
    const std::string input = sine();
    const QImage small = draw({"--size", "800x500", "--plot", file("small.png"), input});
    EXPECT_EQ(small.width(), 800);
    EXPECT_EQ(small.height(), 500);
    const QImage normal = draw({"--plot", file("normal.png"), input});
    EXPECT_EQ(normal.width(), 1600);
    EXPECT_EQ(normal.height(), 900);
    // Text above the plot area: the title.
    const Area area = plotArea(normal, normal.height() / 2);
    int ink = 0;
    for (int y = 0; y + 4 < area.down.first; ++y)
        for (int x = area.across.first; x <= area.across.last; ++x)
            ink += brightness(normal.pixelColor(x, y)) < 200;
    EXPECT_GT(ink, 200) << "a title over the plot";

    const struct {
        std::vector<std::string> options;
        const char* title;
    } rows[] = {
        {{}, "sine.wav, 2.000 s: step 10 Hz, raised-cosine window, amplitude"},
        {{"--step", "20", "--no-window", "--power", "--gain", "7.5"},
         "sine.wav, 2.000 s: step 20 Hz, no window, power, gain 7.5, level 1"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> args = r.options;
        for (const std::string& a : {std::string("--plot"), file("t.svg"), input})
            args.push_back(a);
        const Outcome o = runTool(args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_NE(readFile(file("t.svg")).find(std::string("<title>") + r.title + "</title>"),
                  std::string::npos)
            << r.title;
    }
}

struct BurstRow {
    const char* label;
    const char* size;
    int step;   // Hz
    int frames; // in the input
    int bursts; // each one frame of a grid frequency's sine, in silence
};

class Bursts : public Plot, public ::testing::WithParamInterface<BurstRow> {};

// Every one-frame burst is drawn in the pixel rows its frame overlaps and the columns of its
// frequency (within a pixel of where the axes put them: the axis lines sit beside the map), and
// nothing else is bright: no burst is lost or drawn twice, however many frames share a row or
// rows a frame. The first and last frames hold bursts, and the frequencies run over the grid up
// to its last one.
TEST_P(Bursts, EveryOneIsKept) {
    const BurstRow& r = GetParam();
    const int length = kvel::kSampleRate / r.step; // samples a frame
    const int columns = 4000 / r.step;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(r.frames) * length);
    std::vector<int> frameOf(r.bursts), hzOf(r.bursts);
    for (int k = 0; k < r.bursts; ++k) {
        frameOf[k] = static_cast<int>(std::int64_t{k} * (r.frames - 1) / (r.bursts - 1));
        hzOf[k] = r.step * (k == r.bursts - 1 ? columns - 1 : 1 + k * 7919 % (columns - 1));
        for (int n = 0; n < length; ++n)
            samples[static_cast<std::size_t>(frameOf[k]) * length + n] =
                static_cast<std::int16_t>(std::nearbyint(
                    16000 * std::sin(2 * std::numbers::pi * hzOf[k] * n / kvel::kSampleRate)));
    }
    const std::string input = file("bursts.wav");
    writeSound(input, kvel::kSampleRate, 1, SF_FORMAT_PCM_16, samples);
    samples = {};
    const QImage image = draw(
        {"--step", std::to_string(r.step), "--size", r.size, "--plot", file("bursts.png"), input});
    Area area = plotArea(image, image.height() / 2);
    // The axis lines beside the map, left and below, which leave paper where they would meet.
    if (paper(image.pixelColor(area.across.first, area.down.last))) {
        ++area.across.first;
        --area.down.last;
    }
    const int width = area.across.last - area.across.first + 1;
    const int height = area.down.last - area.down.first + 1;
    ASSERT_GT(height, image.height() / 2);
    auto bright = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return brightness(c) >= 450 && c.blue() < 100; // near the top of the scale, not paper
    };
    // A burst's rows and the columns of its grid cell and the two beside it, each a pixel wider.
    auto rowsOf = [&](int k) {
        const auto f = static_cast<std::int64_t>(frameOf[k]);
        return Span{area.down.first + static_cast<int>(f * height / r.frames) - 1,
                    area.down.first +
                        static_cast<int>(((f + 1) * height + r.frames - 1) / r.frames) - 1 + 1};
    };
    auto columnAt = [&](double hz) {
        return area.across.first + static_cast<int>(std::floor(hz * width / 4000));
    };
    for (int k = 0; k < r.bursts; ++k) {
        const Span rows = rowsOf(k);
        const int x = columnAt(hzOf[k]);
        int found = 0;
        for (int y = rows.first; y <= rows.last; ++y)
            for (int dx = -1; dx <= 1; ++dx)
                found += bright(x + dx, y);
        EXPECT_GT(found, 0) << "burst " << k << " at frame " << frameOf[k] << ", " << hzOf[k]
                            << " Hz: rows " << rows.first << " to " << rows.last << ", column "
                            << x;
        // The rows strictly inside its frame's span are all lit.
        for (int y = rows.first + 2; y <= rows.last - 2; ++y)
            EXPECT_TRUE(bright(x - 1, y) || bright(x, y) || bright(x + 1, y))
                << "burst " << k << " row " << y;
    }
    int stray = 0;
    for (int y = area.down.first; y <= area.down.last; ++y) {
        for (int x = area.across.first; x <= area.across.last; ++x) {
            if (!bright(x, y)) continue;
            bool near = false;
            for (int k = 0; k < r.bursts && !near; ++k) {
                const Span rows = rowsOf(k);
                near = y >= rows.first && y <= rows.last &&
                       x >= columnAt(hzOf[k] - 1.5 * r.step) - 1 &&
                       x <= columnAt(hzOf[k] + 1.5 * r.step) + 1;
            }
            if (!near && stray++ < 5) ADD_FAILURE() << "bright at " << x << ", " << y;
        }
    }
    EXPECT_EQ(stray, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Bursts,
    ::testing::Values(BurstRow{"TwoHoursOfFramesAt400x300", "400x300", 40, 72000, 40},
                      BurstRow{"ThirtyMinutesAt400x300", "400x300", 10, 18000, 40},
                      BurstRow{"ManyFramesAt4000x300", "4000x300", 10, 3000, 40},
                      BurstRow{"FewFramesAt400x4000", "400x4000", 40, 900, 40},
                      BurstRow{"FramesJustOverRows", "1600x900", 20, 1000, 40},
                      BurstRow{"UnitsOfFramesAtTheDefaultSize", "1600x900", 40, 40000, 40}),
    [](const auto& info) { return std::string(info.param.label); });

// The text of an SVG picture, each piece QSvgGenerator draws, in order.
std::vector<std::string> svgTexts(const std::string& svg) {
    std::vector<std::string> texts;
    static const std::regex text("<text[^>]*>([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
         ++it)
        texts.push_back((*it)[1]);
    return texts;
}

bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

struct FitRow {
    const char* label;
    const char* size;
    std::vector<std::string> options;
};

class TextFits : public Plot, public ::testing::WithParamInterface<FitRow> {};

// The box of the ink (anything darker than paper) in columns [x0, x1] and rows [y0, y1];
// first > last where there is none.
struct Box {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};
Box inkIn(const QImage& image, int x0, int x1, int y0, int y1) {
    Box b;
    for (int y = std::max(0, y0); y <= std::min(y1, image.height() - 1); ++y)
        for (int x = std::max(0, x0); x <= std::min(x1, image.width() - 1); ++x)
            if (!paper(image.pixelColor(x, y)))
                b = {std::min(b.left, x), std::max(b.right, x), std::min(b.top, y),
                     std::max(b.bottom, y)};
    return b;
}

// At every size the title and the labels stay inside the picture, none cut off: no ink near its
// edges, the title centred on the picture with room each side, the value's label within the
// height of the plot; where the title is too long for one line it takes two, the input and its
// length, then the settings, each whole unless one line cannot hold it, and the value's label
// likewise.
TEST_P(TextFits, InsideThePicture) {
    const FitRow& r = GetParam();
    const bool reduced = !r.options.empty();
    const std::string input = sine();
    const std::string longInput = file(std::string(150, 'n') + ".wav");
    fs::copy_file(input, longInput);
    for (const std::string& in : {input, longInput}) {
        double titleBottom = 0; // below the last title line's baseline
        for (const char* ending : {".svg", ".png"}) {
            std::vector<std::string> args = r.options;
            for (const std::string& a :
                 {std::string("--size"), std::string(r.size), std::string("--plot"),
                  file(std::string("fit") + ending), in})
                args.push_back(a);
            const Outcome o = runTool(args);
            ASSERT_EQ(o.status, 0) << o.err;
            if (std::string(ending) == ".png") {
                QImage image;
                ASSERT_TRUE(image.load(QString::fromStdString(file("fit.png"))));
                const int w = image.width(), h = image.height();
                constexpr int kEdge = 3; // pixels
                for (const Box& edge : {inkIn(image, 0, kEdge - 1, 0, h - 1),
                                        inkIn(image, w - kEdge, w - 1, 0, h - 1),
                                        inkIn(image, 0, w - 1, 0, kEdge - 1),
                                        inkIn(image, 0, w - 1, h - kEdge, h - 1)})
                    EXPECT_LT(edge.right, 0) << in << ": ink at " << edge.left << ", " << edge.top;
                const int below = static_cast<int>(titleBottom) + 1;
                const Box title = inkIn(image, 0, w - 1, 0, below);
                ASSERT_GE(title.right, 0) << "a title";
                EXPECT_NEAR(title.left, w - 1 - title.right, 6) << in << ": the title centred";
                const Box label = reduced ? inkIn(image, 0, 24, below + 1, h - 1)
                                          : inkIn(image, w - 30, w - 1, below + 1, h - 1);
                ASSERT_GE(label.right, 0) << "a label";
                EXPECT_GT(label.top, below + 3) << in << ": the label clear of the title";
                EXPECT_LT(label.bottom, h - 40) << in << ": the label clear of the bottom";
                continue;
            }
            const std::string svg = readFile(file("fit.svg"));
            static const std::regex bold("<text[^>]* y=\"([0-9.]+)\"[^>]*font-weight=\"700\"");
            for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bold);
                 it != std::sregex_iterator(); ++it)
                titleBottom = std::max(titleBottom, std::stod((*it)[1]) + 4);
            const std::vector<std::string> texts = svgTexts(svg);
            const std::string settings = "step 10 Hz, raised-cosine window, amplitude";
            const std::string label = "amplitude (dB relative to a full-scale sine)";
            if (in == input) {
                EXPECT_TRUE(has(texts, "sine.wav, 2.000 s: " + settings) ||
                            (has(texts, "sine.wav, 2.000 s") && has(texts, settings)))
                    << "the whole title";
            } else {
                // The long name shortened in its middle, its ending and the length kept.
                const std::string whole = fs::path(longInput).filename().string() + ", 2.000 s";
                const bool shortened =
                    std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
                        return t.starts_with("nnn") && t.ends_with("nnn.wav, 2.000 s") &&
                               t.size() < whole.size();
                    });
                EXPECT_TRUE(shortened || has(texts, whole + ": " + settings) ||
                            (has(texts, whole) && has(texts, settings)))
                    << "the long title";
                EXPECT_TRUE(has(texts, settings) || has(texts, whole + ": " + settings));
            }
            std::string all;
            for (const std::string& t : texts)
                all += t + " ";
            EXPECT_NE(all.find(label), std::string::npos) << "the value's label, whole: " << all;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TextFits,
    ::testing::Values(FitRow{"Smallest", "400x300", {}},
                      FitRow{"SmallestReduced", "400x300", {"--reduce", "max"}},
                      FitRow{"Narrow", "400x4000", {}}, FitRow{"Flat", "4000x300", {}},
                      FitRow{"Default", "1600x900", {}}),
    [](const auto& info) { return std::string(info.param.label); });

// A tab or line break in the input's name is drawn as an escape: the title keeps to its lines.
TEST_F(Plot, ControlCharactersInTheNameAreEscaped) {
    const std::string input = file("a\tb\nc\x1b.wav");
    fs::copy_file(sine(), input);
    const Outcome o = runTool({"--plot", file("t.svg"), input});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> texts = svgTexts(readFile(file("t.svg")));
    EXPECT_TRUE(
        has(texts, "a\\tb\\nc\\x1b.wav, 2.000 s: step 10 Hz, raised-cosine window, amplitude"))
        << (texts.empty() ? "" : texts.front());
}

// Endings in any case are taken, and the picture has the format its ending names.
TEST_F(Plot, EndingsInAnyCase) {
    const std::string input = sine();
    for (const auto& [name, start] : {std::pair{"A.PNG", "\x89PNG"}, std::pair{"b.Svg", "<?xml"},
                                      std::pair{"c.pdF", "%PDF-"}}) {
        const Outcome o = runTool({"--plot", file(name), input});
        ASSERT_EQ(o.status, 0) << name << ": " << o.err;
        EXPECT_TRUE(readFile(file(name)).starts_with(start)) << name;
    }
}

// The picture is written beside its name and renamed over it: a hard link to the old picture
// keeps the old bytes whole (written in place, it would see the new ones), the name gets a new
// file with the permissions a new file has, and nothing else is left in the folder.
TEST_F(Plot, RenamedIntoPlace) {
    const std::string input = sine();
    for (const char* name : {"old.png", "old.svg", "old.pdf"}) {
        const std::string picture = file(name);
        const std::string old = "an older picture, to be kept whole by the link";
        std::ofstream(picture, std::ios::binary) << old;
        ::chmod(picture.c_str(), 0600);
        fs::create_hard_link(picture, file("link"));
        const Outcome o = runTool({"--plot", picture, input});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(readFile(file("link")), old) << name;
        EXPECT_GT(readFile(picture).size(), 1000u) << name;
        EXPECT_EQ(fs::hard_link_count(picture), 1u) << name;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat st {};
        ASSERT_EQ(::stat(picture.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name;
        fs::remove(file("link"));
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(m_dir))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"old.pdf", "old.png", "old.svg", "sine.wav"}));
}

struct WriteErrorRow {
    const char* label;
    const char* picture; // in the test folder, which holds a file "file" and a folder "folder.png"
    const char* reason;
};

class PictureWriteError : public Plot, public ::testing::WithParamInterface<WriteErrorRow> {};

// A picture that cannot be written: one line with the reason, status 2, and no file left behind.
TEST_P(PictureWriteError, SaysWhy) {
    const std::string input = sine();
    std::ofstream(file("file")) << "a file, not a folder\n";
    fs::create_directory(file("folder.png"));
    const std::string picture = file(GetParam().picture);
    const Outcome o = runTool({"--plot", picture, input});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "kvel-analyze: cannot write the picture '" + picture +
                         "': " + GetParam().reason + "\n");
    std::size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir))
        entries += !entry.is_directory() || entry.path() != file("folder.png");
    EXPECT_EQ(entries, 2u) << "only the input and the file";
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, PictureWriteError,
    ::testing::Values(WriteErrorRow{"NoFolder", "nodir/x.png", "No such file or directory"},
                      WriteErrorRow{"FileForAFolder", "file/x.svg", "Not a directory"},
                      WriteErrorRow{"FolderForTheName", "folder.png", "Is a directory"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
