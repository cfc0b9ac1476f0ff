// --plot: the picture is written in each format, and a 1234 Hz sine is drawn where the frequency
// axis says 1234 Hz.
#include "tests/tools/ToolRun.h"

#include <QImage>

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

class Plot : public ToolTest {
  protected:
    std::string sine() {
        const std::string path = file("sine.wav");
        writeSine(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 0.5, 1234, 2.0);
        return path;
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

} // namespace
