// kvel-analyze: the spectrum engine without the window. Reads a sound file or a raw stream, cuts it
// into frames of FrameLength samples from the first sample on, and writes every frame's spectrum
// (or one reduced spectrum) as CSV.
#include "tools/AnalyzeOptions.h"
#include "tools/CsvOutput.h"
#include "tools/FrameWorkers.h"
#include "tools/SampleSource.h"
#include "tools/SpectrumWriter.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kvel;

constexpr int kExitBadInput = 2;
constexpr std::int64_t kLongInputSamples = 30LL * kAnalysisRate; // progress is shown from 30 s up
constexpr int kBatchesInFlight = 4; // while one batch is written, the next ones are computed

void say(const std::string& line) {
    std::fprintf(stderr, "kvel-analyze: %s\n", line.c_str());
}

// A carriage-return line on a terminal: how much of a long file has been analysed.
class Progress {
  public:
    Progress(std::int64_t totalSamples, bool enabled)
        : m_total(totalSamples), m_enabled(enabled && totalSamples > 0) {}

    void update(std::int64_t samplesDone) {
        if (!m_enabled) return;
        const int percent =
            static_cast<int>(std::min<std::int64_t>(99, samplesDone * 100 / m_total));
        if (percent == m_percent) return;
        m_percent = percent;
        m_width = std::fprintf(stderr, "\rkvel-analyze: %d%%", percent) - 1;
    }

    void clear() {
        if (!m_enabled || m_width == 0) return;
        std::fprintf(stderr, "\r%*s\r", m_width, "");
        m_width = 0;
    }

  private:
    std::int64_t m_total;
    bool m_enabled;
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
void analyzeStream(SampleSource& source, const Analyser& analyser, SpectrumWriter& writer,
                   CsvOutput& out, Progress& progress) {
    const std::int32_t frameLength = analyser.FrameLength();
    const auto length = static_cast<std::size_t>(frameLength);
    FrameBatch batch(1, frameLength);
    FrameWorkers here(0, analyser);
    std::size_t fill = 0;
    for (;;) {
        const std::size_t n = source.readSome(batch.samples.data() + fill, length - fill);
        if (n == 0) return; // a partial frame at the end is not computed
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
// does), this thread raises the peak and writes or gathers the readings in frame order.
void analyzeFile(SampleSource& source, int jobs, const Analyser& analyser, SpectrumWriter& writer,
                 Progress& progress) {
    const std::int32_t frameLength = analyser.FrameLength();
    const int batchFrames = std::max(32, 12 * jobs); // three claims per worker
    const auto batchSamples = static_cast<std::size_t>(batchFrames) * frameLength;
    std::vector<std::unique_ptr<FrameBatch>> batches;
    for (int i = 0; i < kBatchesInFlight; ++i)
        batches.push_back(std::make_unique<FrameBatch>(batchFrames, frameLength));

    FrameWorkers workers(jobs == 1 ? 0 : jobs, analyser);

    bool ended = false;
    int submitted = 0;
    auto fillAndSubmit = [&](FrameBatch& batch) {
        const std::size_t got = readFully(source, batch.samples.data(), batchSamples);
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

    std::unique_ptr<SampleSource> source;
    try {
        source = openSampleSource(settings.input);
    } catch (const InputError& e) {
        say(e.what());
        return kExitBadInput;
    }
    if (!source->conversionNote().empty()) say(source->conversionNote());

    Analyser analyser(analysisSettings(settings));
    CsvOutput out(STDOUT_FILENO);
    SpectrumWriter writer(out, analyser, settings.reduce);
    const bool stream = source->isStream();
    Progress progress(source->expectedSamples(),
                      !stream && ::isatty(STDERR_FILENO) &&
                          source->expectedSamples() >= kLongInputSamples);
    try {
        writer.header();
        if (stream) out.flush();
        progress.update(0);
        try {
            if (stream)
                analyzeStream(*source, analyser, writer, out, progress);
            else
                analyzeFile(*source, settings.jobs, analyser, writer, progress);
        } catch (const InputError&) {
            progress.clear();
            out.flush(); // the frames that are complete
            throw;
        }
        writer.finish();
        out.flush();
    } catch (const std::runtime_error& e) {
        progress.clear();
        say(e.what());
        return kExitBadInput;
    }
    progress.clear();
    std::fprintf(stderr, "frames: %lld, peak: %lld\n", static_cast<long long>(writer.frames()),
                 static_cast<long long>(analyser.PeakLevel())); // an exact integer below 2^53
    return 0;
}
