// Time per frame of the spectrum at the four steps: the literal correlation loop, the fast path
// on every instruction set this machine has, the whole ComputeSpectrum, and FFTW's real
// transform of the same frame length as the floor of what any transform costs. Also the pieces
// the headless analyser uses instead of ComputeSpectrum's: the split window and the readings of
// a whole frame at once.
#include "analysis/FastCorrelation.h"
#include "analysis/_2Gl.h"
#include "analysis/_5Kvel.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kSteps[] = {10, 20, 30, 40}; // Hz

// A full-scale noise frame of the step's length, windowed as ComputeSpectrum would.
std::vector<std::int32_t> windowedFrame(std::int32_t step) {
    const std::int32_t n = SampleRate / step;
    std::mt19937 rng(static_cast<unsigned>(step));
    std::uniform_int_distribution<std::int32_t> sample(-32768, 32767);
    std::vector<std::int32_t> raw(n), out(n);
    for (auto& v : raw)
        v = sample(rng);
    BuildWindow(n);
    ApplyWindow(raw.data(), n, true, out.data());
    BuildWindow(FrameLength);
    return out;
}

void literal(benchmark::State& state, std::int32_t step) {
    const std::vector<std::int32_t> frame = windowedFrame(step);
    const auto sums = std::make_unique<FrameSums>();
    for (auto _ : state) {
        CorrelateFrameLiteral(frame.data(), static_cast<std::int32_t>(frame.size()), step, *sums);
        benchmark::DoNotOptimize(sums->S[1]);
        benchmark::ClobberMemory();
    }
}

void fast(benchmark::State& state, SimdLevel level, std::int32_t step) {
    const std::vector<std::int32_t> frame = windowedFrame(step);
    const auto sums = std::make_unique<FrameSums>();
    CorrelateFrameOn(level, frame.data(), static_cast<std::int32_t>(frame.size()), step, *sums);
    for (auto _ : state) {
        CorrelateFrameOn(level, frame.data(), static_cast<std::int32_t>(frame.size()), step, *sums);
        benchmark::DoNotOptimize(sums->S[1]);
        benchmark::ClobberMemory();
    }
}

// The window program computes one frame every 100 ms, after everything else has passed through
// the caches: each frame here first walks through 64 MiB.
void fastCold(benchmark::State& state, SimdLevel level, std::int32_t step) {
    const std::vector<std::int32_t> frame = windowedFrame(step);
    const auto sums = std::make_unique<FrameSums>();
    std::vector<std::int64_t> other(std::size_t{8} << 20, 1);
    std::int64_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < other.size(); i += 8)
            total += other[i]++;
        benchmark::DoNotOptimize(total);
        state.ResumeTiming();
        CorrelateFrameOn(level, frame.data(), static_cast<std::int32_t>(frame.size()), step, *sums);
        benchmark::DoNotOptimize(sums->S[1]);
        benchmark::ClobberMemory();
    }
}

void computeSpectrum(benchmark::State& state, std::int32_t step) {
    const std::int32_t n = SampleRate / step;
    FreqStep = step;
    FrameLength = n;
    BuildWindow(n);
    std::mt19937 rng(static_cast<unsigned>(step));
    std::uniform_int_distribution<std::int32_t> sample(-32768, 32767);
    for (std::int32_t i = 0; i < n; ++i)
        FrameBuffer[i] = sample(rng);
    for (auto _ : state) {
        PeakReadout r = ComputeSpectrum(true, false);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    FreqStep = 10;
    FrameLength = SampleRate / FreqStep;
    BuildWindow(FrameLength);
}

// Full-scale noise samples of the step's frame length, its window built.
std::vector<std::int16_t> noiseSamples(std::int32_t step) {
    const std::int32_t n = SampleRate / step;
    std::mt19937 rng(static_cast<unsigned>(step));
    std::uniform_int_distribution<std::int32_t> sample(-32768, 32767);
    std::vector<std::int16_t> samples(n);
    for (auto& v : samples)
        v = static_cast<std::int16_t>(sample(rng));
    BuildWindow(n);
    return samples;
}

void applyWindow(benchmark::State& state, std::int32_t step) {
    const std::vector<std::int16_t> samples = noiseSamples(step);
    const std::int32_t n = static_cast<std::int32_t>(samples.size());
    std::vector<std::int32_t> frame(samples.begin(), samples.end()), out(n);
    for (auto _ : state) {
        ApplyWindow(frame.data(), n, true, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    BuildWindow(FrameLength);
}

void splitWindow(benchmark::State& state, SimdLevel level, std::int32_t step) {
    const std::vector<std::int16_t> samples = noiseSamples(step);
    const SplitWindow split(static_cast<std::int32_t>(samples.size()));
    std::vector<std::int32_t> out(samples.size());
    for (auto _ : state) {
        split.apply(samples.data(), out.data(), level);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    BuildWindow(FrameLength);
}

// The readings of one frame's sums, one call per reading or one call for the frame.
void readings(benchmark::State& state, bool wholeFrame, std::int32_t step) {
    const std::vector<std::int32_t> frame = windowedFrame(step);
    const std::int32_t n = static_cast<std::int32_t>(frame.size());
    const auto sums = std::make_unique<FrameSums>();
    CorrelateFrame(frame.data(), n, step, *sums);
    std::vector<long double> out(kGridCapacity);
    for (auto _ : state) {
        if (wholeFrame) {
            ScaleReadings(*sums, n, 50.0, 1.0, false, out.data());
        } else {
            for (std::int32_t j = 0; j < sums->count; ++j)
                out[j] = ScaleReading(sums->S[j], sums->C[j], n, 50.0, 1.0, false);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void fftwDouble(benchmark::State& state, std::int32_t step) {
    const int n = SampleRate / step;
    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    const std::vector<std::int32_t> frame = windowedFrame(step);
    for (int i = 0; i < n; ++i)
        in[i] = frame[i];
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out[1][0]);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}

void fftwFloat(benchmark::State& state, std::int32_t step) {
    const int n = SampleRate / step;
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    const std::vector<std::int32_t> frame = windowedFrame(step);
    for (int i = 0; i < n; ++i)
        in[i] = static_cast<float>(frame[i]);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out[1][0]);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}

std::string name(const std::string& what, std::int32_t step) {
    return what + "/" + std::to_string(step) + "Hz";
}

} // namespace

int main(int argc, char** argv) {
    for (std::int32_t step : kSteps) {
        benchmark::RegisterBenchmark(name("Literal", step).c_str(), literal, step)
            ->Unit(benchmark::kMicrosecond);
        for (SimdLevel level : kAllSimdLevels) {
            if (!SimdLevelAvailable(level)) continue;
            benchmark::RegisterBenchmark(
                name(std::string("Fast_") + SimdLevelName(level), step).c_str(), fast, level, step)
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(
            name(std::string("Fast_cold_") + SimdLevelName(BestSimdLevel()), step).c_str(),
            fastCold, BestSimdLevel(), step)
            ->Iterations(1000) // each one walks through the 64 MiB untimed
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("ComputeSpectrum", step).c_str(), computeSpectrum, step)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("FFTW_r2c_double", step).c_str(), fftwDouble, step)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("FFTW_r2c_float", step).c_str(), fftwFloat, step)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("ApplyWindow", step).c_str(), applyWindow, step)
            ->Unit(benchmark::kMicrosecond);
        for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
            if (!SimdLevelAvailable(level)) continue;
            benchmark::RegisterBenchmark(
                name(std::string("SplitWindow_") + SimdLevelName(level), step).c_str(), splitWindow,
                level, step)
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(name("ScaleReading_each", step).c_str(), readings, false, step)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("ScaleReadings_frame", step).c_str(), readings, true,
                                     step)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
