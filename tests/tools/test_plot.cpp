// --plot: the picture is written in each format and size; a sine is drawn where the frequency
// axis says it is, a short burst in a long file where the time axis says, and a quiet partial
// shows on the default dB scale.
#include "analysis/Format.h"
#include "tests/tools/ToolRun.h"

#include <QImage>

#include <numbers>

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

} // namespace
