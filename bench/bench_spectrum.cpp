// SPDX-License-Identifier: GPL-3.0-or-later
// Time per frame of the spectrum at the four steps: the literal correlation loop, the fast path
// on every instruction set this machine has, the analyser's whole block (every frame of it with
// its readings, peak and plot), and FFTW's real transform of the same frame length as the floor
// of what any transform costs. Also the pieces of a frame: the literal window against the split
// one, and the readings one by one against a whole frame at once. Last, two floors for any exact
// method: how fast this core forms 16-bit products, and what the transforms of an exact correlation
// over the multiplicative groups of the indices cost.
#include "analysis/Analyser.h"
#include "analysis/FastCorrelation.h"
#include "analysis/Spectrum.h"
#include "analysis/Tables.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <array>
#include <immintrin.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kvel;

namespace {

constexpr std::int32_t kSteps[] = {10, 20, 30, 40}; // Hz

// A full-scale noise frame of the step's length, windowed as the analyser would.
std::vector<std::int32_t> windowedFrame(std::int32_t step) {
    const std::int32_t n = frameLengthOf(step);
    std::mt19937 rng(static_cast<unsigned>(step));
    std::uniform_int_distribution<std::int32_t> sample(-32768, 32767);
    std::vector<std::int32_t> raw(n), out(n);
    for (auto& v : raw)
        v = sample(rng);
    applyWindow(raw.data(), n, true, SplitWindow::ofStep(step).weights(), out.data());
    return out;
}

void literal(benchmark::State& state, std::int32_t step) {
    const std::vector<std::int32_t> frame = windowedFrame(step);
    const auto sums = std::make_unique<FrameSums>();
    for (auto _ : state) {
        correlateFrameLiteral(frame.data(), static_cast<std::int32_t>(frame.size()), step, *sums);
        benchmark::DoNotOptimize(sums->sine[1]);
        benchmark::ClobberMemory();
    }
}

void fast(benchmark::State& state, SimdLevel level, std::int32_t step) {
    const std::vector<std::int32_t> frame = windowedFrame(step);
    const auto sums = std::make_unique<FrameSums>();
    correlateFrameOn(level, frame.data(), static_cast<std::int32_t>(frame.size()), step, *sums);
    for (auto _ : state) {
        correlateFrameOn(level, frame.data(), static_cast<std::int32_t>(frame.size()), step, *sums);
        benchmark::DoNotOptimize(sums->sine[1]);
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
        correlateFrameOn(level, frame.data(), static_cast<std::int32_t>(frame.size()), step, *sums);
        benchmark::DoNotOptimize(sums->sine[1]);
        benchmark::ClobberMemory();
    }
}

// Full-scale noise samples: a block, or the step's frame length of them.
std::vector<std::int16_t> noiseSamples(std::int32_t step, std::size_t count) {
    std::mt19937 rng(static_cast<unsigned>(step));
    std::uniform_int_distribution<std::int32_t> sample(-32768, 32767);
    std::vector<std::int16_t> samples(count);
    for (auto& v : samples)
        v = static_cast<std::int16_t>(sample(rng));
    return samples;
}

// One block through the analyser as the window hands it over; the rate counted is of frames.
void analyserBlock(benchmark::State& state, std::int32_t step) {
    Analyser analyser({.step = step});
    const std::vector<std::int16_t> samples = noiseSamples(step, kBlockSamples);
    const std::span<const std::int16_t, kBlockSamples> block(samples.data(), kBlockSamples);
    const auto result = std::make_unique<BlockResult>();
    std::int64_t frames = 0;
    for (auto _ : state) {
        *result = analyser.process(block);
        frames += result->frameCount;
        benchmark::DoNotOptimize(result->frames[0].peak);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(frames);
}

void literalWindow(benchmark::State& state, std::int32_t step) {
    const std::int32_t n = frameLengthOf(step);
    const std::vector<std::int16_t> samples = noiseSamples(step, static_cast<std::size_t>(n));
    const long double* weights = SplitWindow::ofStep(step).weights();
    std::vector<std::int32_t> frame(samples.begin(), samples.end()), out(n);
    for (auto _ : state) {
        applyWindow(frame.data(), n, true, weights, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void splitWindow(benchmark::State& state, SimdLevel level, std::int32_t step) {
    const SplitWindow& split = SplitWindow::ofStep(step);
    const std::vector<std::int16_t> samples =
        noiseSamples(step, static_cast<std::size_t>(split.length()));
    std::vector<std::int32_t> out(samples.size());
    for (auto _ : state) {
        split.apply(samples.data(), out.data(), level);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// The readings of one frame's sums, one call per reading or one call for the frame.
void readings(benchmark::State& state, bool wholeFrame, std::int32_t step) {
    const std::vector<std::int32_t> frame = windowedFrame(step);
    const std::int32_t n = static_cast<std::int32_t>(frame.size());
    const auto sums = std::make_unique<FrameSums>();
    correlateFrame(frame.data(), n, step, *sums);
    std::vector<long double> out(kGridCapacity);
    for (auto _ : state) {
        if (wholeFrame) {
            scaleReadings(*sums, n, 50.0, 1.0, false, out.data());
        } else {
            for (std::int32_t j = 0; j < sums->count; ++j)
                out[j] = scaleReading(sums->sine[j], sums->cosine[j], n, 50.0, 1.0, false);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void fftwDouble(benchmark::State& state, std::int32_t step) {
    const int n = frameLengthOf(step);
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
    const int n = frameLengthOf(step);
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

// The exact sums are S(t) = sum x(n) Sin(n t mod N) for a frame that is a whole period N; with
// x and the table split by gcd with N, each pair of classes is a correlation over the unit group
// of Z/M for some M dividing N, which double transforms and rounding could give exactly. Its
// floor is one real transform over every unit group (Z/(N/d))^*, d | N, into characters and one
// back; FFTW's transforms of those group shapes, forward and back, are timed here.
struct UnitGroupTransforms {
    struct Group {
        fftw_plan forward;
        fftw_plan back;
        double* values;
        fftw_complex* characters;
    };
    std::vector<Group> groups;
    int points = 0; // the groups' sizes added up, the trivial ones' single points included

    explicit UnitGroupTransforms(int period) {
        for (int d = 1; d <= period; ++d) {
            if (period % d != 0) continue;
            const std::vector<int> shape = cyclicFactors(period / d);
            int size = 1;
            for (int f : shape)
                size *= f;
            points += size;
            if (shape.empty()) continue; // the trivial group: nothing to transform
            const int complexSize = size / shape.back() * (shape.back() / 2 + 1);
            Group g{};
            g.values = fftw_alloc_real(size);
            g.characters = fftw_alloc_complex(complexSize);
            const int rank = static_cast<int>(shape.size());
            g.forward = fftw_plan_dft_r2c(rank, shape.data(), g.values, g.characters, FFTW_MEASURE);
            g.back = fftw_plan_dft_c2r(rank, shape.data(), g.characters, g.values, FFTW_MEASURE);
            for (int i = 0; i < size; ++i)
                g.values[i] = (i * 7919) % 65536 - 32768;
            groups.push_back(g);
        }
    }
    ~UnitGroupTransforms() {
        for (Group& g : groups) {
            fftw_destroy_plan(g.forward);
            fftw_destroy_plan(g.back);
            fftw_free(g.characters);
            fftw_free(g.values);
        }
    }
    UnitGroupTransforms(const UnitGroupTransforms&) = delete;
    UnitGroupTransforms& operator=(const UnitGroupTransforms&) = delete;

    // (Z/m)^* as a product of cyclic groups: C2 x C(2^(a-2)) for 2^a, one cyclic group of
    // order (p - 1) p^(b-1) for each odd prime power p^b.
    static std::vector<int> cyclicFactors(int m) {
        std::vector<int> shape;
        int twos = 0;
        for (; m % 2 == 0; m /= 2)
            ++twos;
        if (twos == 2) shape.push_back(2);
        if (twos >= 3) {
            shape.push_back(2);
            shape.push_back(1 << (twos - 2));
        }
        for (int p = 3; m > 1; p += 2) {
            int power = 1;
            for (; m % p == 0; m /= p)
                power *= p;
            if (power > 1) shape.push_back(power / p * (p - 1));
        }
        return shape;
    }
};

void fftwUnitGroups(benchmark::State& state, std::int32_t step) {
    const int period = kSampleRate / step;
    UnitGroupTransforms transforms(period);
    // The classes of Z/N by gcd with N hold every index once.
    if (transforms.points != period) state.SkipWithError("the unit groups miss indices");
    for (auto _ : state) {
        for (const auto& g : transforms.groups)
            fftw_execute(g.forward);
        for (const auto& g : transforms.groups)
            fftw_execute(g.back);
        benchmark::ClobberMemory();
    }
}

// 1000 vpmaddwd, each with the add of its lane sums into one of eight running sums, as in the
// fast path's inner loops; and the same beside 1000 double FMAs, which share its ports.
constexpr int kRateOps = 1000;

#define KVEL_RATE_MADD(s) "vpmaddwd %[x], %[x], %[p]\n\tvpaddd %[p], %[" #s "], %[" #s "]\n\t"
#define KVEL_RATE_FMA(f) "vfmadd231pd %[y], %[y], %[" #f "]\n\t"

__attribute__((target("avx2,fma"))) void pmaddwdRate(benchmark::State& state, bool withFma) {
    const __m256i x = _mm256_set1_epi16(3);
    const __m256d y = _mm256_set1_pd(1.0);
    __m256i s0 = _mm256_set1_epi32(1), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0,
            s7 = s0;
    __m256d f0 = _mm256_set1_pd(1.0), f1 = f0, f2 = f0, f3 = f0, f4 = f0, f5 = f0, f6 = f0, f7 = f0;
    for (auto _ : state) {
        for (int i = 0; i < kRateOps / 8; ++i) {
            __m256i p;
            __asm__ volatile(
                KVEL_RATE_MADD(s0) KVEL_RATE_MADD(s1) KVEL_RATE_MADD(s2) KVEL_RATE_MADD(s3)
                    KVEL_RATE_MADD(s4) KVEL_RATE_MADD(s5) KVEL_RATE_MADD(s6) KVEL_RATE_MADD(s7)
                : [s0] "+x"(s0), [s1] "+x"(s1), [s2] "+x"(s2), [s3] "+x"(s3), [s4] "+x"(s4),
                  [s5] "+x"(s5), [s6] "+x"(s6), [s7] "+x"(s7), [p] "=&x"(p)
                : [x] "x"(x));
            if (!withFma) continue;
            __asm__ volatile(KVEL_RATE_FMA(f0) KVEL_RATE_FMA(f1) KVEL_RATE_FMA(f2) KVEL_RATE_FMA(f3)
                                 KVEL_RATE_FMA(f4) KVEL_RATE_FMA(f5) KVEL_RATE_FMA(f6)
                                     KVEL_RATE_FMA(f7)
                             : [f0] "+x"(f0), [f1] "+x"(f1), [f2] "+x"(f2), [f3] "+x"(f3),
                               [f4] "+x"(f4), [f5] "+x"(f5), [f6] "+x"(f6), [f7] "+x"(f7)
                             : [y] "x"(y));
        }
    }
    benchmark::DoNotOptimize(s0);
    benchmark::DoNotOptimize(f0);
}

#undef KVEL_RATE_MADD
#undef KVEL_RATE_FMA

std::string name(const std::string& what, std::int32_t step) {
    return what + "/" + std::to_string(step) + "Hz";
}

} // namespace

int main(int argc, char** argv) {
    for (std::int32_t step : kSteps) {
        benchmark::RegisterBenchmark(name("Literal", step).c_str(), literal, step)
            ->Unit(benchmark::kMicrosecond);
        for (SimdLevel level : kAllSimdLevels) {
            if (!simdLevelAvailable(level)) continue;
            benchmark::RegisterBenchmark(
                name(std::string("Fast_") + simdLevelName(level), step).c_str(), fast, level, step)
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(
            name(std::string("Fast_cold_") + simdLevelName(bestSimdLevel()), step).c_str(),
            fastCold, bestSimdLevel(), step)
            ->Iterations(1000) // each one walks through the 64 MiB untimed
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("Analyser_block", step).c_str(), analyserBlock, step)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("FFTW_r2c_double", step).c_str(), fftwDouble, step)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("FFTW_r2c_float", step).c_str(), fftwFloat, step)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("ApplyWindow", step).c_str(), literalWindow, step)
            ->Unit(benchmark::kMicrosecond);
        for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
            if (!simdLevelAvailable(level)) continue;
            benchmark::RegisterBenchmark(
                name(std::string("SplitWindow_") + simdLevelName(level), step).c_str(), splitWindow,
                level, step)
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(name("ScaleReading_each", step).c_str(), readings, false, step)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("ScaleReadings_frame", step).c_str(), readings, true,
                                     step)
            ->Unit(benchmark::kMicrosecond);
    }
    for (std::int32_t step : {10, 20, 40}) // a frame of one whole period
        benchmark::RegisterBenchmark(name("FFTW_unit_groups", step).c_str(), fftwUnitGroups, step)
            ->Unit(benchmark::kMicrosecond);
    if (simdLevelAvailable(SimdLevel::Avx2) && __builtin_cpu_supports("fma")) {
        benchmark::RegisterBenchmark("Pmaddwd_x1000", pmaddwdRate, false);
        benchmark::RegisterBenchmark("Pmaddwd_and_FMA_x1000", pmaddwdRate, true);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
