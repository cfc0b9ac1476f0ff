// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/CaptureEngine.h"

#include "sound/CaptureRoad.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace kvel {
namespace {

// ms between two looks at a running stream once its blocks have stopped coming; while they come
// each block puts the next look off, so a stream that delivers costs no wake-up of its own.
constexpr int WatchIntervalMs = 250;
constexpr int SilenceLimitMs = 1000; // ms without a callback before the stream counts as lost
// ms a stream just started may take to its first callback: a sound server that has only just
// started up takes over two seconds before its sources deliver.
constexpr int FirstBlockLimitMs = 5000;
constexpr int RetryIntervalMs = 1000; // ms between two attempts to reopen a lost input or find one
// ms between two attempts that start the sound system afresh although no sound server's socket
// answers: a device of another road (a sound card of the machine's own) is found that late at most.
constexpr int FullAttemptGapMs = 10000;
constexpr int BlockMs = 1000 / kBlocksPerSecond;
// A look at the running stream later than the watchdog's interval by more than this: the process
// (or the owner's thread) did not run meanwhile. The silence limit leaves that time out, since the
// audio thread stood too and has yet to take what the sound system kept.
constexpr int LateLookMs = 150;
// The blocks' lag behind the clock is taken as its least over windows this long (the server's
// pieces come a little late now and then, never early)...
constexpr int PaceWindowMs = 1000;
// ...and once more over this long after a pause, while the blocks the sound system kept come in.
constexpr int CatchUpMs = 1000;
// A lag that grew by more than a block less this is sound the sound system did not keep.
constexpr int UnkeptRoundingMs = 30;

void say(const char* text) {
    std::fprintf(stderr, "kvel: %s\n", text);
    std::fflush(stderr);
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

// What a stream's audio thread writes into: the ring, and the eventfd that wakes the owner's
// thread once a block is complete (its one system call, ten times a second). It outlives the
// stream's road, which is closed first.
struct CaptureStream {
    BlockRing ring;
    int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<bool> ended{false}; // the stream has ended by itself
    // The longest the audio thread went between two blocks since the owner's thread last looked:
    // a look that comes late finds it long when the whole process stood, short when only the
    // owner's thread did.
    std::atomic<std::int64_t> longestGapUs{0};
    std::atomic<std::int64_t> lastBlockUs{0};

    static std::int64_t nowUs() {
        // No system call: the clock is read in user space.
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // The longest the audio thread has gone without a block, until now, since the last call.
    std::int64_t takeLongestGapUs() {
        const std::int64_t last = lastBlockUs.load(std::memory_order_relaxed);
        const std::int64_t since = last > 0 ? nowUs() - last : 0;
        return std::max(longestGapUs.exchange(0, std::memory_order_relaxed), since);
    }

    CaptureStream() = default;
    ~CaptureStream() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;
    bool valid() { return wakeFd >= 0 && ring.allocate(); }

    static void onAudio(void* self, const std::int16_t* samples, unsigned long frames) {
        auto* stream = static_cast<CaptureStream*>(self);
        stream->callbacks.fetch_add(1, std::memory_order_relaxed);
        const int blocks = stream->ring.record(samples, frames);
        if (blocks == 0) return;
        const std::int64_t now = nowUs();
        const std::int64_t last = stream->lastBlockUs.load(std::memory_order_relaxed);
        if (last > 0 && now - last > stream->longestGapUs.load(std::memory_order_relaxed))
            stream->longestGapUs.store(now - last, std::memory_order_relaxed);
        stream->lastBlockUs.store(now, std::memory_order_relaxed);
        eventfd_write(stream->wakeFd, static_cast<eventfd_t>(blocks));
    }
    static void onEnded(void* self) {
        static_cast<CaptureStream*>(self)->ended.store(true, std::memory_order_release);
    }
};

constexpr int kOpened = 0, kNoInput = 1, kRefused = 2; // what an attempt reached

// One attempt to open the input, on a thread of its own that touches nothing but this; the
// engine takes over what it reached, or, once it has given the attempt up, the attempt's thread
// closes it.
struct CaptureAttempt {
    std::string source;
    bool reopen = false;                 // a lost input: no look for it first
    std::shared_future<void> afterClose; // the input closed before
    std::unique_ptr<CaptureRoad> road;   // what it reached
    std::shared_ptr<CaptureStream> stream;
    CaptureEngine::State startedIn = CaptureEngine::State::Idle;
    int outcome = 0;                 // kOpened, kNoInput or kRefused
    std::mutex told;                 // guards `engine`
    CaptureEngine* engine = nullptr; // to tell once done; null once given up
};

namespace {

void closeRoad(std::unique_ptr<CaptureRoad>& road, std::shared_ptr<CaptureStream>& stream) {
    if (road) {
        road->abortStream(); // returns once its audio thread is out of the ring
        road->closeStream();
        road.reset();
    }
    stream.reset();
}

// A road may wait for the sound system while it closes: that happens on a thread of its own.
std::shared_future<void> closeElsewhere(std::unique_ptr<CaptureRoad> road,
                                        std::shared_ptr<CaptureStream> stream,
                                        std::shared_future<void> before = {}) {
    std::promise<void> closed;
    std::shared_future<void> done = closed.get_future().share();
    std::thread([road = std::move(road), stream = std::move(stream), before = std::move(before),
                 closed = std::move(closed)]() mutable {
        if (before.valid()) before.wait();
        closeRoad(road, stream);
        closed.set_value();
    }).detach();
    return done;
}

// On the attempt's thread: the sound system afresh (the server may have come or gone, and only
// a fresh start finds where ALSA's default leads now), the input, a stream on it, recording.
void runAttempt(CaptureAttempt& attempt) {
    if (attempt.afterClose.valid()) attempt.afterClose.wait();
    attempt.outcome = kNoInput;
    std::unique_ptr<CaptureRoad> road = openCaptureRoad(attempt.source);
    if (!road || (!attempt.reopen && !road->hasInput())) return;
    auto stream = std::make_shared<CaptureStream>();
    if (!stream->valid()) {
        attempt.outcome = kRefused;
        return;
    }
    if (!road->openStream(&CaptureStream::onAudio, &CaptureStream::onEnded, stream.get())) {
        // A device that refuses the format is there all the same.
        if (road->hasInput()) attempt.outcome = kRefused;
        return;
    }
    if (!road->startStream()) {
        road->closeStream();
        attempt.outcome = kRefused;
        return;
    }
    attempt.outcome = kOpened;
    attempt.road = std::move(road);
    attempt.stream = std::move(stream);
}

} // namespace

CaptureEngine::CaptureEngine(QObject* parent) : QObject(parent) {
    m_watchdog.setInterval(WatchIntervalMs);
    m_retry.setInterval(RetryIntervalMs);
    connect(&m_watchdog, &QTimer::timeout, this, &CaptureEngine::watch);
    connect(&m_retry, &QTimer::timeout, this, &CaptureEngine::launchAttempt);
    m_clock.start();
}

CaptureEngine::~CaptureEngine() {
    stop();
}

bool CaptureEngine::isRunning() const {
    return m_state != State::Idle && m_state != State::Looking;
}

bool CaptureEngine::isOpen() const {
    return m_state == State::Waiting || m_state == State::Running || m_state == State::Lost ||
           m_state == State::Resuming;
}

std::uint64_t CaptureEngine::ringDropped() const {
    return m_droppedEarlier + (m_stream ? m_stream->ring.dropped() : 0);
}

std::uint64_t CaptureEngine::droppedBlocks() const {
    return ringDropped() + m_unkept;
}

// --- Starting and stopping. ---

void CaptureEngine::start(const std::string& source) {
    // Every activation of the window lands here: one stream only, the running one.
    if (isRunning()) return;
    if (m_attempt && m_attempt->source != source) giveUpAttempt();
    m_source = source;
    m_state = State::Starting;
    m_retry.stop();
    launchAttempt();
}

void CaptureEngine::stop() {
    giveUpAttempt();
    dropStream();
    m_retry.stop();
    m_state = State::Idle;
}

// The stream goes to be closed in the background; nothing of it reaches the owner any more.
void CaptureEngine::dropStream() {
    m_watchdog.stop();
    restartPace();
    delete std::exchange(m_wake, nullptr);
    if (m_stream) m_droppedEarlier += m_stream->ring.dropped();
    m_losing = false;
    m_droppedSeen = ringDropped();
    if (m_road || m_stream)
        m_closing = closeElsewhere(std::move(m_road), std::exchange(m_stream, nullptr), m_closing);
}

// Closing a dead stream and starting the sound system afresh take tens of milliseconds, more on a
// busy machine, seconds with a server that does not answer; so each attempt runs on a thread of
// its own, reports back through the event loop, and is never waited for.
void CaptureEngine::launchAttempt() {
    if (m_attempt) return;
    const bool background = m_state == State::Lost || m_state == State::Looking;
    if (!background && m_state != State::Starting) return;
    if (background) {
        ++m_attempts;
        if (!worthAttempting()) return;
    }
    m_fullAttemptMs = m_clock.elapsed();
    auto attempt = std::make_shared<CaptureAttempt>();
    attempt->source = m_source;
    attempt->reopen = m_state == State::Lost;
    attempt->afterClose = m_closing;
    attempt->engine = this;
    m_attempt = attempt;
    std::thread([attempt] {
        runAttempt(*attempt);
        std::lock_guard told(attempt->told);
        if (attempt->engine) {
            QMetaObject::invokeMethod(
                attempt->engine,
                [engine = attempt->engine, attempt] { engine->takeAttempt(attempt); },
                Qt::QueuedConnection);
        } else {
            closeRoad(attempt->road, attempt->stream);
        }
    }).detach();
}

// While no sound server listens, an attempt would find nothing, unless the input is of another
// road; that is tried now and then.
bool CaptureEngine::worthAttempting() const {
    if (m_fullAttemptMs < 0 || m_clock.elapsed() - m_fullAttemptMs >= FullAttemptGapMs) return true;
    return soundServerMayAnswer();
}

// Gives the attempt running up: what it reaches is closed on its own thread, and nothing it
// does touches this engine any more.
void CaptureEngine::giveUpAttempt() {
    if (!m_attempt) return;
    {
        std::lock_guard told(m_attempt->told);
        m_attempt->engine = nullptr;
    }
    m_attempt.reset();
}

// The attempt has ended. Nothing its outcome depends on (the state, the source) has changed
// meanwhile: whatever would change it has given the attempt up first.
void CaptureEngine::takeAttempt(const std::shared_ptr<CaptureAttempt>& attempt) {
    if (attempt != m_attempt) { // given up meanwhile
        closeElsewhere(std::move(attempt->road), std::move(attempt->stream));
        return;
    }
    m_attempt.reset();
    const bool opened = attempt->outcome == kOpened;
    switch (m_state) {
    case State::Starting:
        if (opened) break;
        if (attempt->outcome == kNoInput) {
            tellNoDevice();
            m_state = State::Looking;
            m_retry.start();
        } else {
            // A device that refuses the format stays silent, as a failing start always has.
            m_state = State::Idle;
        }
        emit noDevice();
        return;
    case State::Looking:
    case State::Lost:
        if (opened) break;
        return;
    default:
        closeElsewhere(std::move(attempt->road), std::move(attempt->stream));
        return;
    }
    m_retry.stop();
    m_toldNoDevice = false;
    m_state = m_state == State::Lost ? State::Resuming : State::Waiting;
    takeStream(*attempt);
}

void CaptureEngine::takeStream(CaptureAttempt& attempt) {
    m_road = std::move(attempt.road);
    m_stream = std::move(attempt.stream);
    ++m_streamsTaken;
    m_droppedSeen = ringDropped();
    // A server that keeps less than the ring holds loses sound in a shorter stop of the
    // process; said once.
    const double kept = m_road->keptSeconds();
    if (kept > 0 && kept < double(BlockRing::kKeptBlocks) / kBlocksPerSecond && !m_toldShortKeep) {
        m_toldShortKeep = true;
        char text[200];
        std::snprintf(text, sizeof text,
                      "the sound server keeps only %.1f s of sound for %s while the program does "
                      "not run",
                      kept, inputName().c_str());
        say(text);
    }
    m_movesSeen = m_road->moves();
    m_movedMs = -1;
    m_wake = new QSocketNotifier(m_stream->wakeFd, QSocketNotifier::Read, this);
    connect(m_wake, &QSocketNotifier::activated, this, &CaptureEngine::onWake);
    startWatching();
    // Blocks recorded before the stream was taken over are waiting already.
    if (m_stream->ring.recorded() > 0) onWake();
}

void CaptureEngine::startWatching() {
    m_lastCallbacks = 0;
    restartPace();
    m_lastCallbackMs = runMs();
    m_watchdog.start();
    noteLook();
}

// --- The owner's thread: the blocks. ---

void CaptureEngine::onWake() {
    if (!m_stream) return;
    eventfd_t wakes;
    eventfd_read(m_stream->wakeFd, &wakes);
    noteBlocksCame();
    deliver();
}

void CaptureEngine::deliver() {
    // A block's handler that runs an event loop (a message box, say) holds the later blocks back
    // until it returns, rather than handing them over inside itself.
    if (m_delivering || !m_stream) return;
    struct Delivering {
        bool& flag;
        explicit Delivering(bool& f) : flag(f) { flag = true; }
        ~Delivering() { flag = false; }
    } delivering(m_delivering);
    const std::shared_ptr<CaptureStream> stream = m_stream; // a handler may stop the capture
    bool caughtUp = false;
    while (stream == m_stream) {
        const std::optional<Block> block = stream->ring.take();
        if (!block) {
            caughtUp = true;
            break;
        }
        tellLost();
        if (m_blockWatch) m_blockWatch(m_streamsTaken, stream->ring.heldNumber());
        if (m_blockSink) m_blockSink(*block);
        stream->ring.giveBack();
    }
    if (stream != m_stream) return;
    tellLost();
    if (caughtUp) m_losing = false;
}

// Once until the owner's thread has caught up again. While a pause of the owner's thread is being
// measured, what it cost is said once the measure is complete (tellUnkept).
void CaptureEngine::tellLost() {
    if (m_pace.pauseEndMs >= 0) return;
    const std::uint64_t total = ringDropped();
    if (total == m_droppedSeen) return;
    const std::uint64_t lost = total - m_droppedSeen;
    m_droppedSeen = total;
    if (m_losing) return;
    m_losing = true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "%llu sound blocks dropped (%.1f s of sound): the display fell behind by more "
                  "than %d s",
                  static_cast<unsigned long long>(lost), double(lost) / kBlocksPerSecond,
                  BlockRing::kKeptBlocks / kBlocksPerSecond);
    say(text);
    emit blocksLost(droppedBlocks());
}

// --- The owner's thread: the time it did not run, and the sound that was not kept meanwhile. ---

// Each look at a running stream (a block come, the watchdog) sees how long it has been since the
// one before. A whole process stopped (SIGSTOP, a machine too busy to run it) stops its audio
// thread too; the sound system keeps what it records meanwhile, up to its buffer's length, and
// hands it over at once afterwards.
void CaptureEngine::noteLook() {
    const qint64 now = m_clock.elapsed();
    const qint64 gap = m_lastLookMs < 0 ? 0 : now - m_lastLookMs;
    m_lastLookMs = now;
    // The ring counts the blocks it could not keep as the audio thread overwrites them.
    const std::uint64_t droppedBefore = std::exchange(m_droppedAtLook, ringDropped());
    const qint64 audioGapMs = m_stream ? m_stream->takeLongestGapUs() / 1000 : gap;
    if (gap - WatchIntervalMs <= LateLookMs) return;
    m_notRunMs += gap - WatchIntervalMs;
    // Only the owner's thread stood still: the audio thread went on, and took all there was.
    if (audioGapMs <= BlockMs + LateLookMs) return;
    if (!m_pace.valid || m_pace.windows < 2) return;
    if (m_pace.pauseEndMs < 0) {
        m_pace.leastBefore = std::min(m_pace.windowLeast, m_pace.lastWindowLeast);
        m_pace.leastAfter = std::numeric_limits<qint64>::max();
        m_pace.droppedBefore = droppedBefore;
        m_pace.pausedMs = 0;
    }
    m_pace.pausedMs += gap;
    m_pace.pauseEndMs = now;
}

// A stream (re)started: its blocks' lag is measured afresh.
void CaptureEngine::restartPace() {
    m_pace = Pace{};
    m_lastLookMs = -1;
    m_droppedAtLook = ringDropped();
}

// On each wake by the audio thread: how far the blocks recorded lag behind the clock.
void CaptureEngine::notePace(qint64 now) {
    const auto recorded = static_cast<qint64>(m_stream->ring.recorded());
    if (!m_pace.valid) {
        m_pace.valid = true;
        m_pace.originMs = now - recorded * BlockMs;
        m_pace.windowStartMs = now;
        return;
    }
    const qint64 lag = now - m_pace.originMs - recorded * BlockMs;
    if (m_pace.pauseEndMs >= 0) {
        m_pace.leastAfter = std::min(m_pace.leastAfter, lag);
        if (now - m_pace.pauseEndMs >= CatchUpMs) tellUnkept(now);
        return;
    }
    if (now - m_pace.windowStartMs >= PaceWindowMs) {
        m_pace.lastWindowLeast = m_pace.windows > 0 ? m_pace.windowLeast : lag;
        m_pace.windowLeast = lag;
        m_pace.windowStartMs = now;
        ++m_pace.windows;
    } else {
        m_pace.windowLeast = m_pace.windows > 0 ? std::min(m_pace.windowLeast, lag) : lag;
        if (m_pace.windows == 0) m_pace.windows = 1;
    }
}

// A pause measured: the blocks the sound system did not keep, and those the ring could not
// hold, said in one line.
void CaptureEngine::tellUnkept(qint64 now) {
    const qint64 grown = m_pace.leastAfter - m_pace.leastBefore;
    const std::uint64_t unkept =
        grown > 0 ? static_cast<std::uint64_t>((grown + UnkeptRoundingMs) / BlockMs) : 0;
    // Less what has been said already.
    const std::uint64_t dropped = ringDropped() - std::max(m_pace.droppedBefore, m_droppedSeen);
    m_pace.pauseEndMs = -1;
    m_pace.windowLeast = m_pace.lastWindowLeast = m_pace.leastAfter;
    m_pace.windowStartMs = now;
    m_unkept += unkept;
    m_droppedSeen = ringDropped();
    if (unkept + dropped == 0) return;
    char text[320];
    if (unkept == 0) {
        m_losing = true;
        std::snprintf(text, sizeof text,
                      "%llu sound blocks dropped (%.1f s of sound): the display fell behind by "
                      "more than %d s",
                      static_cast<unsigned long long>(dropped), double(dropped) / kBlocksPerSecond,
                      BlockRing::kKeptBlocks / kBlocksPerSecond);
    } else {
        const std::uint64_t lost = unkept + dropped;
        std::snprintf(
            text, sizeof text,
            "%llu sound blocks lost (%.1f s of sound): the program did not run for "
            "%.1f s, and the sound system kept only the last %.1f s of %s",
            static_cast<unsigned long long>(lost), double(lost) / kBlocksPerSecond,
            double(m_pace.pausedMs) / 1000,
            std::max(0.0, double(m_pace.pausedMs) / 1000 - double(lost) / kBlocksPerSecond),
            inputName().c_str());
    }
    say(text);
    emit blocksLost(droppedBlocks());
}

// --- The owner's thread: what is said. ---

void CaptureEngine::tellNoDevice() {
    if (!m_toldNoDevice) {
        const std::string text =
            "no sound capture device; nothing is recorded until " + inputName() + " appears";
        say(text.c_str());
    }
    m_toldNoDevice = true;
}

// The input as the lines on standard error name it: the one chosen (on the command line, by
// PULSE_SOURCE, or since then in a mixer), else the default one.
std::string CaptureEngine::inputName() const {
    std::string name = m_road ? m_road->chosenSource() : std::string();
    if (name.empty()) name = m_source;
    if (name.empty() && !alsaAsked()) name = environment("PULSE_SOURCE");
    return name.empty() ? std::string("the default input") : "'" + name + "'";
}

// --- The owner's thread: the watchdog. ---

// A block has come: the stream lives, and the next look waits for the blocks to stop.
void CaptureEngine::noteBlocksCame() {
    if (!m_watchdog.isActive()) return;
    noteLook();
    notePace(m_clock.elapsed());
    noteCallbacks();
    m_watchdog.start();
}

void CaptureEngine::noteCallbacks() {
    const std::uint64_t callbacks = m_stream->callbacks.load(std::memory_order_relaxed);
    if (callbacks == m_lastCallbacks) return;
    m_lastCallbacks = callbacks;
    m_lastCallbackMs = runMs();
    if (m_state == State::Resuming) {
        const std::string on = m_road->recordedSource();
        const std::string text =
            "sound capture resumed: recording " + (on.empty() ? inputName() : "'" + on + "'");
        say(text.c_str());
    }
    m_state = State::Running;
}

// The silence is counted in the time the process ran: a process stopped for a while finds its
// stream silent when it runs again, until its audio thread has taken what the server kept.
void CaptureEngine::watch() {
    if (!m_stream) return;
    noteLook();
    noteCallbacks();
    const qint64 now = runMs();
    const bool ended = m_stream->ended.load(std::memory_order_acquire) || !m_road->streamActive();
    // A stream just moved to another source may wait for it as long as a new stream does.
    if (const std::uint64_t moves = m_road->moves(); moves != m_movesSeen) {
        m_movesSeen = moves;
        m_movedMs = now;
    }
    const bool settling =
        m_state != State::Running || (m_movedMs >= 0 && now - m_movedMs < FirstBlockLimitMs);
    const int limit = settling ? FirstBlockLimitMs : SilenceLimitMs;
    if (ended || now - m_lastCallbackMs > limit) captureLost();
}

// Said once per loss: a reopened stream that delivers nothing goes back to the attempts quietly.
void CaptureEngine::captureLost() {
    // A source chosen in a mixer since the start is the one reopened.
    if (const std::string chosen = m_road->chosenSource(); !chosen.empty()) m_source = chosen;
    if (m_state != State::Resuming) {
        const std::string text =
            "sound capture lost; trying to reopen " + inputName() + " every second";
        say(text.c_str());
    }
    dropStream();
    m_state = State::Lost;
    launchAttempt();
    m_retry.start();
    emit inputLost();
}

} // namespace kvel
