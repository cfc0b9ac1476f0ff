// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/CaptureDevice.h"

#include "sound/CaptureRoad.h"
#include "sound/ThreadHandoff.h"

#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kvel {
namespace {

// ms between two looks at a running stream once its blocks have stopped coming; while they come
// each block puts the next look off, so a stream that delivers costs no wake-up of its own.
constexpr int WatchIntervalMs = 250;
constexpr int SilenceLimitMs = 1000; // ms without a callback before the stream counts as lost
// ms a stream just started may take to its first callback: a sound server that has only just
// started up takes over two seconds before its sources deliver.
constexpr int FirstBlockLimitMs = 5000;
constexpr int RetryIntervalMs = 1000; // ms between two attempts to reopen a lost device or find one
constexpr int FreshLookMs = 1000;     // ms for which a look that found a device still holds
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

// Whether something listens on the Unix socket at `path` (a refused or missing socket is nobody).
bool listensAt(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true; // cannot tell
    const bool answers =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return answers;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The sockets where a sound server for this process would listen: PulseAudio's (also PipeWire's
// PulseAudio service) and PipeWire's own, for ALSA's road to it. Empty when an address names
// something other than a local socket, which only a full attempt can try.
std::vector<std::string> soundServerSockets() {
    std::vector<std::string> sockets;
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    const std::string pulse = environment("PULSE_SERVER");
    if (pulse.empty()) {
        if (!runtime.empty()) sockets.push_back(runtime + "/pulse/native");
    } else if (pulse.rfind("unix:", 0) == 0 && pulse.find(' ') == std::string::npos) {
        sockets.push_back(pulse.substr(5));
    } else if (pulse.front() == '/' && pulse.find(' ') == std::string::npos) {
        sockets.push_back(pulse);
    } else {
        return {};
    }
    std::string pipewire = environment("PIPEWIRE_REMOTE");
    if (pipewire.empty()) pipewire = "pipewire-0";
    if (pipewire.front() != '/') {
        const std::string dir = environment("PIPEWIRE_RUNTIME_DIR");
        pipewire = (dir.empty() ? runtime : dir) + "/" + pipewire;
    }
    sockets.push_back(pipewire);
    return sockets;
}

// An attempt connects to the server, then reads ALSA's configuration afresh and opens its device;
// a connection to a socket is nearly free. False only when every socket a server would use
// refuses.
bool soundServerMayAnswer() {
    const std::vector<std::string> sockets = soundServerSockets();
    if (sockets.empty()) return true;
    return std::any_of(sockets.begin(), sockets.end(), listensAt);
}

} // namespace

QEvent::Type CaptureEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// What a stream's callbacks reach: the device, once it has taken the stream over (a stream an
// attempt opens on its own thread reaches nobody until then, and one given up never does).
struct StreamTarget {
    std::atomic<CaptureDevice*> device{nullptr};
    std::atomic<bool> finished{false}; // the stream has ended by itself
};

// One attempt in the background, on a thread of its own that touches nothing but this; the
// device takes over what it reached, or, once it has given the attempt up, the attempt's thread
// closes it.
struct CaptureAttempt {
    std::uint64_t number = 0;
    std::string source;
    bool reopen = false;                   // else a look for a device
    bool run = false;                      // the stream reopened is started too
    std::unique_ptr<CaptureRoad> deadRoad; // a lost stream's, closed first
    std::shared_ptr<StreamTarget> target = std::make_shared<StreamTarget>();
    std::unique_ptr<CaptureRoad> road; // what it reached
    bool streamOpen = false;
    bool started = false;
    bool found = false;
    std::mutex told;                 // guards `device`
    CaptureDevice* device = nullptr; // to tell once done; null once given up
};

// The road calls these on its own audio thread.
struct AudioThread {
    static void onAudio(void* self, const std::int16_t* input, unsigned long frames) {
        CaptureDevice* device =
            static_cast<StreamTarget*>(self)->device.load(std::memory_order_acquire);
        if (!device) return;
        device->m_callbacks.fetch_add(1, std::memory_order_relaxed);
        device->m_handoff->wake(device->m_buffers.record(input, frames));
    }
    static void onFinished(void* self) {
        static_cast<StreamTarget*>(self)->finished.store(true, std::memory_order_release);
    }
};

namespace {

// A road is closed and let go on a thread of its own: that may wait for the sound system.
void closeElsewhere(std::unique_ptr<CaptureRoad> road, std::shared_ptr<StreamTarget> target) {
    if (!road) return;
    std::thread([road = std::move(road), target = std::move(target)]() mutable {
        road.reset();
        target.reset();
    }).detach();
}

// On the attempt's thread.
void runAttempt(CaptureAttempt& attempt) {
    attempt.deadRoad.reset(); // closes its stream
    std::unique_ptr<CaptureRoad> road = openCaptureRoad(attempt.source);
    if (road && attempt.reopen) {
        // Only a fresh start finds which road leads to the default device now.
        attempt.streamOpen =
            road->openStream(&AudioThread::onAudio, &AudioThread::onFinished, attempt.target.get());
        if (attempt.streamOpen && attempt.run) {
            attempt.started = road->startStream();
            if (!attempt.started) {
                road->closeStream();
                attempt.streamOpen = false;
            }
        }
        if (!attempt.streamOpen) road.reset();
    } else if (road) {
        attempt.found = road->hasInput();
        if (!attempt.found) road.reset();
    }
    attempt.road = std::move(road);
}

} // namespace

CaptureDevice::CaptureDevice(QObject* parent)
    : QObject(parent), m_eventType(CaptureEvent::eventType()) {
    m_watchdog.setInterval(WatchIntervalMs);
    m_retry.setInterval(RetryIntervalMs);
    connect(&m_watchdog, &QTimer::timeout, this, &CaptureDevice::watch);
    connect(&m_retry, &QTimer::timeout, this, &CaptureDevice::launchAttempt);
    m_handoff = new ThreadHandoff(
        [this] {
            noteBlocksCame();
            deliverAndAnnounce();
        },
        this);
    m_clock.start();
}

CaptureDevice::~CaptureDevice() {
    close();
    releaseBuffers();
    terminateAudio();
}

// --- The owner's thread: announces the filled buffers, says when blocks were lost. ---

void CaptureDevice::deliverAndAnnounce() {
    if (!m_buffers.allocated() || !m_receiver) return;
    const BlockBuffers::Delivered delivered = m_buffers.deliver();
    for (int j = 0; j < delivered.count; ++j)
        QCoreApplication::postEvent(m_receiver, new CaptureEvent(delivered.buffers[j]));
    tellLost();
    if (delivered.caughtUp) m_losing = false;
}

// Once until the receiver has caught up again. While a pause of the owner's thread is being
// measured, what it cost is said once the measure is complete (tellUnkept).
void CaptureDevice::tellLost() {
    if (m_pace.pauseEndMs >= 0) return;
    const std::uint64_t total = m_buffers.dropped();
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
                  (BlockBuffers::kBacklogBlocks - 1) / kBlocksPerSecond);
    say(text);
    emit blocksLost(droppedBlocks());
}

// --- The owner's thread: the time it did not run, and the sound that was not kept meanwhile. ---

// Each look at a running stream (a block come, the watchdog) sees how long it has been since the
// one before. A whole process stopped (SIGSTOP, a machine too busy to run it) stops its audio
// thread too; the sound system keeps what it records meanwhile, up to its buffer's length, and
// hands it over at once afterwards.
void CaptureDevice::noteLook() {
    const qint64 now = m_clock.elapsed();
    const qint64 gap = m_lastLookMs < 0 ? 0 : now - m_lastLookMs;
    m_lastLookMs = now;
    // The audio thread counts the blocks the backlog could not hold as it overwrites them.
    const std::uint64_t droppedBefore = std::exchange(m_droppedAtLook, m_buffers.dropped());
    if (gap - WatchIntervalMs <= LateLookMs) return;
    m_notRunMs += gap - WatchIntervalMs;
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
void CaptureDevice::restartPace() {
    m_pace = Pace{};
    m_lastLookMs = -1;
    m_droppedAtLook = m_buffers.dropped();
}

// On each wake by the audio thread: how far the blocks recorded lag behind the clock.
void CaptureDevice::notePace(qint64 now) {
    const auto recorded = static_cast<qint64>(m_buffers.recorded());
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

// A pause measured: the blocks the sound system did not keep, and those the backlog could not
// hold, said in one line.
void CaptureDevice::tellUnkept(qint64 now) {
    const qint64 grown = m_pace.leastAfter - m_pace.leastBefore;
    const std::uint64_t unkept =
        grown > 0 ? static_cast<std::uint64_t>((grown + UnkeptRoundingMs) / BlockMs) : 0;
    // Less what has been said already.
    const std::uint64_t dropped =
        m_buffers.dropped() - std::max(m_pace.droppedBefore, m_droppedSeen);
    m_pace.pauseEndMs = -1;
    m_pace.windowLeast = m_pace.lastWindowLeast = m_pace.leastAfter;
    m_pace.windowStartMs = now;
    m_unkept += unkept;
    m_droppedSeen = m_buffers.dropped();
    if (unkept + dropped == 0) return;
    char text[320];
    if (unkept == 0) {
        m_losing = true;
        std::snprintf(text, sizeof text,
                      "%llu sound blocks dropped (%.1f s of sound): the display fell behind by "
                      "more than %d s",
                      static_cast<unsigned long long>(dropped), double(dropped) / kBlocksPerSecond,
                      (BlockBuffers::kBacklogBlocks - 1) / kBlocksPerSecond);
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

// --- The owner's thread. ---

// The road is chosen afresh each time: the sound server may have come or gone meanwhile.
bool CaptureDevice::initialiseAudio() {
    if (!m_road) m_road = openCaptureRoad(m_source);
    return m_road != nullptr;
}

void CaptureDevice::terminateAudio() {
    m_road.reset();
}

bool CaptureDevice::inputThere() const {
    return m_road && m_road->hasInput();
}

bool CaptureDevice::deviceExists() {
    if (m_state != State::Closed) return true; // open, or lost and being reopened
    giveUpAttempt();
    // The sound system is asked afresh (an ALSA road learns where ALSA's default leads only when
    // it reads ALSA's configuration), unless a look in the background has just done that.
    const bool fresh = m_road && m_foundMs >= 0 && m_clock.elapsed() - m_foundMs < FreshLookMs;
    m_foundMs = -1;
    if (!fresh) terminateAudio();
    const bool found = initialiseAudio() && inputThere();
    if (found) {
        m_toldNoDevice = false;
        stopLooking();
    } else {
        tellNoDevice();
        startLooking();
    }
    return found;
}

// After a start that found no device: a look once a second, in the background and quietly.
void CaptureDevice::startLooking() {
    m_looking = true;
    if (!m_retry.isActive()) m_retry.start();
}

void CaptureDevice::stopLooking() {
    m_looking = false;
    if (m_state != State::Lost) m_retry.stop();
}

void CaptureDevice::tellNoDevice() {
    if (!m_toldNoDevice) {
        const std::string text =
            "no sound capture device; nothing is recorded until " + inputName() + " appears";
        say(text.c_str());
    }
    m_toldNoDevice = true;
}

// The input as the lines on standard error name it: the one chosen (on the command line, by
// PULSE_SOURCE, or since then in a mixer), else the default one.
std::string CaptureDevice::inputName() const {
    std::string name = m_road ? m_road->chosenSource() : std::string();
    if (name.empty()) name = m_source;
    if (name.empty() && !alsaAsked()) name = environment("PULSE_SOURCE");
    return name.empty() ? std::string("the default input") : "'" + name + "'";
}

bool CaptureDevice::openStream() {
    if (!initialiseAudio()) return false;
    auto target = std::make_shared<StreamTarget>();
    target->device.store(this, std::memory_order_release);
    if (!m_road->openStream(&AudioThread::onAudio, &AudioThread::onFinished, target.get()))
        return false;
    m_target = std::move(target);
    m_streamOpen = true;
    tookStream();
    return true;
}

// A stream open, by this thread or an attempt's.
void CaptureDevice::tookStream() {
    // A server that keeps less than the backlog holds loses sound in a shorter stop of the
    // process; said once.
    const double kept = m_road->keptSeconds();
    if (kept > 0 && kept < double(BlockBuffers::kBacklogBlocks - 1) / kBlocksPerSecond &&
        !m_toldShortKeep) {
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
}

void CaptureDevice::closeStream() {
    if (!m_streamOpen) return;
    m_road->closeStream();
    m_streamOpen = false;
    m_buffers.restartBlock();
}

bool CaptureDevice::open(QObject* receiver) {
    giveUpAttempt();
    if (m_state != State::Closed || !receiver) return false;
    if (!openStream()) {
        // A device that refuses the format stays silent, as a failing start always has.
        if (!inputThere()) {
            tellNoDevice();
            startLooking();
        }
        return false;
    }
    stopLooking();
    m_toldNoDevice = false;
    m_receiver = receiver;
    m_receiverGone = connect(receiver, &QObject::destroyed, this, &CaptureDevice::close);
    m_state = State::Open;
    return true;
}

bool CaptureDevice::allocateBuffers() {
    return m_handoff->valid() && m_buffers.allocate();
}

bool CaptureDevice::queueBuffer(int buffer) {
    if (m_state == State::Closed || !m_buffers.queue(buffer)) return false;
    // A block that waited for a free buffer goes into it now.
    deliverAndAnnounce();
    return true;
}

bool CaptureDevice::start() {
    if (m_wantRunning || !m_buffers.allocated()) return false;
    if (m_state == State::Lost) {
        m_wantRunning = true; // the reopening starts it
        return true;
    }
    if (m_state != State::Open) return false;
    m_target->finished.store(false, std::memory_order_relaxed); // a stop's abort ends it too
    if (!m_road->startStream()) return false;
    m_wantRunning = true;
    m_lastCallbacks = m_callbacks.load(std::memory_order_relaxed);
    restartPace();
    m_lastCallbackMs = runMs();
    m_awaitingFirst = true;
    m_watchdog.start();
    noteLook();
    return true;
}

// Only while no stream runs.
void CaptureDevice::resetQueue() {
    m_buffers.reset();
    m_losing = false;
    m_droppedSeen = m_buffers.dropped();
    m_handoff->drain();
}

void CaptureDevice::stop() {
    giveUpAttempt();
    if (m_state == State::Closed) return;
    if (m_streamOpen) m_road->abortStream(); // returns once the audio thread is out of the callback
    m_wantRunning = false;
    m_watchdog.stop();
    restartPace();
    resetQueue();
    // Blocks already announced but not yet delivered are taken back with their buffers.
    QCoreApplication::removePostedEvents(m_receiver, m_eventType);
}

void CaptureDevice::close() {
    giveUpAttempt();
    stopLooking();
    if (m_state == State::Closed) return;
    stop();
    closeStream();
    m_retry.stop();
    disconnect(m_receiverGone);
    m_receiver = nullptr;
    m_state = State::Closed;
    m_toldLost = false;
    terminateAudio();
}

void CaptureDevice::releaseBuffers() {
    giveUpAttempt();
    if (m_wantRunning) stop();
    resetQueue();
    m_buffers.release();
}

// A block has come: the stream lives, and the next look waits for the blocks to stop.
void CaptureDevice::noteBlocksCame() {
    if (!m_watchdog.isActive()) return;
    noteLook();
    notePace(m_clock.elapsed());
    noteCallbacks();
    m_watchdog.start();
}

void CaptureDevice::noteCallbacks() {
    const std::uint64_t callbacks = m_callbacks.load(std::memory_order_relaxed);
    if (callbacks == m_lastCallbacks) return;
    m_lastCallbacks = callbacks;
    m_lastCallbackMs = runMs();
    if (m_awaitingFirst && m_toldLost) {
        const std::string on = m_road ? m_road->recordedSource() : std::string();
        const std::string text =
            "sound capture resumed: recording " + (on.empty() ? inputName() : "'" + on + "'");
        say(text.c_str());
    }
    m_awaitingFirst = false;
    m_toldLost = false;
}

// The silence is counted in the time the process ran: a process stopped for a while finds its
// stream silent when it runs again, until its audio thread has taken what the server kept.
void CaptureDevice::watch() {
    if (m_state != State::Open || !m_streamOpen || !m_wantRunning) return;
    noteLook();
    noteCallbacks();
    const qint64 now = runMs();
    const bool ended =
        m_target->finished.load(std::memory_order_acquire) || !m_road->streamActive();
    // A stream just moved to another source may wait for it as long as a new stream does.
    if (const std::uint64_t moves = m_road->moves(); moves != m_movesSeen) {
        m_movesSeen = moves;
        m_movedMs = now;
    }
    const bool settling =
        m_awaitingFirst || (m_movedMs >= 0 && now - m_movedMs < FirstBlockLimitMs);
    const int limit = settling ? FirstBlockLimitMs : SilenceLimitMs;
    if (ended || now - m_lastCallbackMs > limit) captureLost();
}

// Said once per loss: a reopened stream that delivers nothing goes back to the attempts quietly.
void CaptureDevice::captureLost() {
    // A source chosen in a mixer since the start is the one reopened.
    if (const std::string chosen = m_road->chosenSource(); !chosen.empty()) m_source = chosen;
    if (!m_toldLost) {
        const std::string text =
            "sound capture lost; trying to reopen " + inputName() + " every second";
        say(text.c_str());
    }
    m_toldLost = true;
    m_awaitingFirst = false;
    m_watchdog.stop();
    restartPace();
    m_state = State::Lost;
    launchAttempt(); // which also closes the dead stream
    m_retry.start();
    emit inputLost();
}

// Closing a dead stream and starting the sound system afresh take tens of milliseconds, more on a
// busy machine, seconds with a server that does not answer; so each attempt runs on a thread of
// its own, reports back through the event loop, and is never waited for.
void CaptureDevice::launchAttempt() {
    if (m_attempt) return;
    const bool reopen = m_state == State::Lost;
    if (!reopen && !(m_state == State::Closed && m_looking)) return;
    ++m_attempts;
    if (!worthAttempting()) return;
    m_fullAttemptMs = m_clock.elapsed();
    auto attempt = std::make_shared<CaptureAttempt>();
    attempt->number = m_attempts;
    attempt->source = m_source;
    attempt->reopen = reopen;
    attempt->run = m_wantRunning && m_buffers.allocated();
    attempt->device = this;
    // The dead stream goes with it, to be closed there.
    if (m_streamOpen) {
        m_target->device.store(nullptr, std::memory_order_release);
        m_streamOpen = false;
    }
    attempt->deadRoad = std::move(m_road);
    m_attempt = attempt;
    std::thread([attempt, target = std::exchange(m_target, nullptr)]() mutable {
        runAttempt(*attempt);
        target.reset(); // after the dead road
        std::lock_guard told(attempt->told);
        if (attempt->device) {
            QMetaObject::invokeMethod(
                attempt->device,
                [device = attempt->device, attempt] { device->takeAttempt(attempt); },
                Qt::QueuedConnection);
        } else {
            attempt->road.reset();
        }
    }).detach();
}

// While no sound server listens, an attempt would find nothing, unless the device is of another
// road; that is tried now and then. A dead stream is always closed first.
bool CaptureDevice::worthAttempting() {
    if (m_streamOpen || m_road) return true;
    if (m_fullAttemptMs < 0 || m_clock.elapsed() - m_fullAttemptMs >= FullAttemptGapMs) return true;
    return soundServerMayAnswer();
}

// Gives the attempt running up: what it reaches is closed on its own thread, and nothing it
// does touches this device any more.
void CaptureDevice::giveUpAttempt() {
    if (!m_attempt) return;
    {
        std::lock_guard told(m_attempt->told);
        m_attempt->device = nullptr;
    }
    m_attempt.reset();
}

// The attempt has ended; what it reached is taken over. Nothing the attempt's outcome depends on
// (the state, running wanted, the buffers) has changed meanwhile: whatever would change it has
// given the attempt up first.
void CaptureDevice::takeAttempt(const std::shared_ptr<CaptureAttempt>& attempt) {
    if (attempt != m_attempt) { // given up meanwhile
        closeElsewhere(std::move(attempt->road), attempt->target);
        return;
    }
    m_attempt.reset();
    if (m_state == State::Closed) {
        if (!m_looking || !attempt->found) return;
        // A device found leaves the sound system reached, for the start that follows.
        m_road = std::move(attempt->road);
        stopLooking();
        m_foundMs = m_clock.elapsed();
        emit deviceAppeared();
        return;
    }
    if (m_state != State::Lost || !attempt->streamOpen) return;
    m_road = std::move(attempt->road);
    m_target = attempt->target;
    m_streamOpen = true;
    tookStream();
    m_buffers.restartBlock();
    m_target->device.store(this, std::memory_order_release);
    m_retry.stop();
    m_state = State::Open;
    if (attempt->started) {
        m_lastCallbacks = m_callbacks.load(std::memory_order_relaxed);
        restartPace();
        m_lastCallbackMs = runMs();
        m_awaitingFirst = true; // "resumed" is said once blocks come
        m_watchdog.start();
        noteLook();
    }
}

} // namespace kvel
