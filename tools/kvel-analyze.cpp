// SPDX-License-Identifier: GPL-3.0-or-later
// kvel-analyze: the spectrum engine without the window. Reads a sound file or a raw stream, cuts it
// into frames of frameLength() samples from the first sample on, and writes every frame's spectrum
// (or one reduced spectrum) as CSV.
#include "tools/AnalyzeOptions.h"
#include "tools/CsvOutput.h"
#include "tools/FrameWorkers.h"
#include "tools/OutputFile.h"
#include "tools/SampleSource.h"
#include "tools/SpectrumPlot.h"
#include "tools/SpectrumWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kvel;

constexpr int kExitIncomplete = 1; // with --strict: cut short, damaged or empty
constexpr int kExitBadInput = 2;
constexpr std::int64_t kLongInputSamples = 30LL * kSampleRate; // progress is shown from 30 s up
constexpr int kBatchesInFlight = 4; // while one batch is written, the next ones are computed

void say(const std::string& line) {
    std::fprintf(stderr, "kvel-analyze: %s\n", line.c_str());
}

// A carriage-return line on a terminal: how much of a long file has been analysed, how fast, and
// how long the rest will take.
class Progress {
  public:
    Progress(std::int64_t totalSamples, bool enabled)
        : m_total(totalSamples), m_enabled(enabled && totalSamples > 0),
          m_start(std::chrono::steady_clock::now()) {}

    void update(std::int64_t samplesDone) {
        if (!m_enabled) return;
        const int percent =
            static_cast<int>(std::min<std::int64_t>(99, samplesDone * 100 / m_total));
        if (percent == m_percent) return;
        m_percent = percent;
        std::string line = "kvel-analyze: " + std::to_string(percent) + "%";
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        if (samplesDone > 0 && elapsed > 0) {
            const double audio = static_cast<double>(samplesDone) / kSampleRate; // s
            const double left = elapsed * static_cast<double>(m_total - samplesDone) /
                                static_cast<double>(samplesDone);
            char text[64];
            std::snprintf(text, sizeof text, ", %.1fx real time, %.0f s left", audio / elapsed,
                          std::ceil(left));
            line += text;
        }
        const int width = static_cast<int>(line.size());
        // Blanks over what is left of a longer line before.
        std::fprintf(stderr, "\r%s%*s", line.c_str(), std::max(0, m_width - width), "");
        m_width = std::max(m_width, width);
    }

    void clear() {
        if (!m_enabled || m_width == 0) return;
        std::fprintf(stderr, "\r%*s\r", m_width, "");
        m_width = 0;
    }

  private:
    std::int64_t m_total;
    bool m_enabled;
    std::chrono::steady_clock::time_point m_start;
    int m_percent = -1;
    int m_width = 0;
};

// Fills `dst` with up to `count` samples; fewer only at the end of the input.
std::size_t readFully(SampleSource& source, std::int16_t* dst, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = source.readSome(dst + got, count - got);
        if (n == 0) break;
        got += n;
    }
    return got;
}

// One frame at a time on this thread, each written as it completes: for streams.
// Returns the samples read.
std::int64_t analyzeStream(SampleSource& source, const Analyser& analyser, SpectrumWriter& writer,
                           CsvOutput& out, Progress& progress) {
    const std::int32_t frameLength = analyser.frameLength();
    const auto length = static_cast<std::size_t>(frameLength);
    FrameBatch batch(1, frameLength);
    FrameWorkers here(0, analyser);
    std::size_t fill = 0;
    std::int64_t samples = 0;
    for (;;) {
        const std::size_t n = source.readSome(batch.samples.data() + fill, length - fill);
        if (n == 0) return samples; // a partial frame at the end is not computed
        samples += static_cast<std::int64_t>(n);
        fill += n;
        if (fill < length) continue;
        fill = 0;
        batch.count = 1;
        here.submit(batch);
        here.wait(batch);
        writer.frames(batch);
        out.flush();
        progress.update(writer.frames() * frameLength);
    }
}

// The frames of a file in batches: workers window, correlate and scale (with one job this thread
// does), this thread raises the peak and writes or gathers the readings in frame order. Returns
// the samples read.
std::int64_t analyzeFile(SampleSource& source, int jobs, const Analyser& analyser,
                         SpectrumWriter& writer, Progress& progress) {
    const std::int32_t frameLength = analyser.frameLength();
    const int batchFrames = std::max(32, 12 * jobs); // three claims per worker
    const auto batchSamples = static_cast<std::size_t>(batchFrames) * frameLength;
    std::vector<std::unique_ptr<FrameBatch>> batches;
    for (int i = 0; i < kBatchesInFlight; ++i)
        batches.push_back(std::make_unique<FrameBatch>(batchFrames, frameLength));

    FrameWorkers workers(jobs == 1 ? 0 : jobs, analyser);

    bool ended = false;
    int submitted = 0;
    std::int64_t samples = 0;
    auto fillAndSubmit = [&](FrameBatch& batch) {
        const std::size_t got = readFully(source, batch.samples.data(), batchSamples);
        samples += static_cast<std::int64_t>(got);
        ended = got < batchSamples;
        batch.count = static_cast<int>(got / static_cast<std::size_t>(frameLength));
        workers.submit(batch);
        ++submitted;
    };
    for (int i = 0; i < kBatchesInFlight && !ended; ++i)
        fillAndSubmit(*batches[i]);

    for (int next = 0; submitted > 0; next = (next + 1) % kBatchesInFlight) {
        FrameBatch& batch = *batches[next];
        workers.wait(batch);
        --submitted;
        writer.frames(batch);
        progress.update(writer.frames() * frameLength);
        if (!ended) fillAndSubmit(batch);
    }
    return samples;
}

// What the picture's values are, with their unit.
std::string valueLabel(const AnalyzeSettings& settings) {
    const std::string reading = settings.powerReading ? "power" : "amplitude";
    if (settings.plotLinear) return reading + " reading";
    return reading + " (dB relative to a full-scale sine)";
}

// The picture's title: the input, its length, and what was computed.
std::string plotTitle(const AnalyzeSettings& settings, std::int64_t samples) {
    std::string name = settings.input == "-" ? "standard input" : settings.input;
    if (const std::size_t slash = name.rfind('/');
        slash != std::string::npos && slash + 1 < name.size())
        name.erase(0, slash + 1);
    char text[160];
    std::snprintf(text, sizeof text, ", %.3f s: step %d Hz, %s, %s",
                  static_cast<double>(samples) / kSampleRate, settings.step,
                  settings.windowOn ? "raised-cosine window" : "no window",
                  settings.powerReading ? "power" : "amplitude");
    std::string title = name + text;
    if (settings.gain != AnalysisSettings{}.gain || settings.level != AnalysisSettings{}.level) {
        std::snprintf(text, sizeof text, ", gain %g, level %g", settings.gain, settings.level);
        title += text;
    }
    return title;
}

std::string shortInputNote(const SampleSource& source, std::int64_t samples,
                           const Analyser& analyser) {
    return "note: " + source.name() + " has " + std::to_string(samples) +
           (samples == 1 ? " sample" : " samples") + " at " + std::to_string(kSampleRate) +
           " Hz, fewer than the " + std::to_string(analyser.frameLength()) +
           " of one frame at --step " + std::to_string(analyser.frequencyStep()) +
           ": no spectrum is written";
}

int defaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

} // namespace

int main(int argc, char** argv) {
    ParsedCommandLine command;
    try {
        command = parseCommandLine(argc, argv, defaultJobs());
    } catch (const UsageError& e) {
        say(e.what());
        return kExitBadInput;
    }
    if (command.action == Action::ShowHelp) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (command.action == Action::ShowVersion) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }
    const AnalyzeSettings& settings = command.settings;

    // Nothing is read or written when an output is the input itself.
    try {
        if (!settings.plot.empty())
            refuseWriteOverInput(settings.plot, settings.input, "the picture");
        if (!settings.output.empty())
            refuseWriteOverInput(settings.output, settings.input, "the CSV");
        else if (settings.plot.empty())
            refuseStandardOutputOverInput(settings.input);
    } catch (const OutputError& e) {
        say(e.what());
        return kExitBadInput;
    }

    std::unique_ptr<SampleSource> source;
    std::unique_ptr<ReplacedFile> csvFile;
    try {
        source = openSampleSource(settings.input, settings.raw);
        if (!settings.output.empty())
            csvFile = std::make_unique<ReplacedFile>(settings.output, "the CSV");
    } catch (const std::runtime_error& e) {
        say(e.what());
        return kExitBadInput;
    }
    for (const std::string& note : source->notes())
        say(note);

    Analyser analyser(analysisSettings(settings));
    CsvOutput out(csvFile ? csvFile->descriptor() : STDOUT_FILENO);
    std::unique_ptr<SpectrumPlot> plot;
    if (!settings.plot.empty())
        plot = std::make_unique<SpectrumPlot>(analyser.frequencyStep(), analyser.frameLength(),
                                              PlotLook{valueLabel(settings), !settings.plotLinear,
                                                       settings.plotRange, settings.plotWidth,
                                                       settings.plotHeight});
    // A picture is in dB unless told otherwise.
    const bool decibels = settings.decibels || (plot && !settings.plotLinear);
    SpectrumWriter writer(out, analyser, settings.reduce, decibels, plot.get());
    const bool stream = source->isStream();
    Progress progress(source->expectedSamples(),
                      !stream && !settings.quiet && ::isatty(STDERR_FILENO) &&
                          source->expectedSamples() >= kLongInputSamples);
    std::int64_t samples = 0;
    try {
        writer.header();
        if (stream) out.flush();
        progress.update(0);
        try {
            samples = stream ? analyzeStream(*source, analyser, writer, out, progress)
                             : analyzeFile(*source, settings.jobs, analyser, writer, progress);
        } catch (const InputError&) {
            progress.clear();
            out.flush(); // the frames that are complete
            throw;
        }
        writer.finish();
        out.flush();
        if (csvFile) csvFile->commit();
        if (plot) plot->save(settings.plot, plotTitle(settings, samples));
    } catch (const std::runtime_error& e) {
        progress.clear();
        say(e.what());
        return kExitBadInput;
    }
    progress.clear();
    if (!source->endNote().empty()) say(source->endNote());
    if (!stream && writer.frames() == 0 && !source->incomplete())
        say(shortInputNote(*source, samples, analyser));
    std::fprintf(stderr, "frames: %lld, peak: %lld\n", static_cast<long long>(writer.frames()),
                 static_cast<long long>(analyser.peakLevel())); // an exact integer below 2^53
    return settings.strict && source->incomplete() ? kExitIncomplete : 0;
}
