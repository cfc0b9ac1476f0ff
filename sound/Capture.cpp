#include "sound/Capture.h"

#include "sound/AlsaQuiet.h"

#include <QCoreApplication>

#include <portaudio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace kvel {
namespace {

constexpr int WatchIntervalMs = 250; // ms between two looks at a running stream
constexpr int SilenceLimitMs = 1000; // ms without a callback before the stream counts as lost
// ms a stream just started may take to its first callback: a sound server that has only just
// started up takes over two seconds before its sources deliver.
constexpr int FirstBlockLimitMs = 5000;
constexpr int RetryIntervalMs = 1000; // ms between two attempts to reopen a lost device or find one
constexpr int FreshLookMs = 1000;     // ms for which a look that found a device still holds
constexpr int DropReportGapMs = 1000; // ms, at least, between two messages about dropped blocks
constexpr double StreamLatency = 0.2; // s the device may hold back: two blocks

void say(const char* text) {
    std::fprintf(stderr, "kvel: %s\n", text);
    std::fflush(stderr);
}

} // namespace

QEvent::Type CaptureEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// PortAudio calls these on its own audio thread.
struct AudioThread {
    static int onAudio(const void* input, void*, unsigned long frames,
                       const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
        auto* device = static_cast<CaptureDevice*>(self);
        device->m_callbacks.fetch_add(1, std::memory_order_relaxed);
        device->receiveFrames(static_cast<const std::int16_t*>(input), frames);
        return paContinue;
    }
    static void onFinished(void* self) {
        static_cast<CaptureDevice*>(self)->m_finished.store(true, std::memory_order_release);
    }
};

CaptureDevice::CaptureDevice(QObject* parent)
    : QObject(parent), m_eventType(CaptureEvent::eventType()) {
    m_watchdog.setInterval(WatchIntervalMs);
    m_retry.setInterval(RetryIntervalMs);
    connect(&m_watchdog, &QTimer::timeout, this, &CaptureDevice::watch);
    connect(&m_retry, &QTimer::timeout, this, &CaptureDevice::launchAttempt);
    m_clock.start();
}

CaptureDevice::~CaptureDevice() {
    close();
    releaseBuffers();
    terminateAudio();
}

// --- The audio thread: copy into the buffer at the head of the queue, post when it is full. ---

int CaptureDevice::takeQueued() {
    const unsigned head = m_ringHead.load(std::memory_order_relaxed);
    if (head == m_ringTail.load(std::memory_order_acquire)) return -1;
    const int buffer = m_ring[head % m_ring.size()];
    m_ringHead.store(head + 1, std::memory_order_release);
    return buffer;
}

void CaptureDevice::receiveFrames(const std::int16_t* input, unsigned long frames) {
    while (frames > 0) {
        if (m_current < 0 && m_skip == 0) {
            m_current = takeQueued();
            if (m_current < 0) {
                // Both buffers are still with the receiver: this block is lost, as with a driver.
                m_skip = BufferSamples;
                m_dropped.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (m_skip > 0) {
            const int n = static_cast<int>(std::min<unsigned long>(frames, m_skip));
            m_skip -= n;
            frames -= n;
            if (input) input += n;
            continue;
        }
        const int n = static_cast<int>(std::min<unsigned long>(frames, BufferSamples - m_fill));
        std::int16_t* target = m_memory.get() + m_current * BufferSamples + m_fill;
        if (input) {
            std::memcpy(target, input, sizeof(std::int16_t) * n);
            input += n;
        } else {
            std::memset(target, 0, sizeof(std::int16_t) * n);
        }
        m_fill += n;
        frames -= n;
        if (m_fill == BufferSamples) {
            const int filled = m_current;
            m_current = -1;
            m_fill = 0;
            m_queued[filled].store(false, std::memory_order_release);
            // The one allocation and system call of the audio thread: Qt takes a small event
            // object from the heap and wakes the receiver's event loop, ten times a second.
            QCoreApplication::postEvent(m_receiver, new CaptureEvent(filled));
        }
    }
}

// --- The owner's thread. ---

bool CaptureDevice::initialiseAudio() {
    if (m_audioUp) return true;
    silenceAudioLibraries();
    m_audioUp = Pa_Initialize() == paNoError;
    if (m_audioUp) kvel::keepAlsaPluginsLoaded();
    return m_audioUp;
}

void CaptureDevice::terminateAudio() {
    if (!m_audioUp) return;
    Pa_Terminate();
    m_audioUp = false;
}

bool CaptureDevice::deviceExists() {
    if (m_state != State::Closed) return true; // open, or lost and being reopened
    finishAttempt();
    // PortAudio learns the devices (and where ALSA's default leads) only when it starts up,
    // unless a look in the background has just done that.
    const bool fresh = m_audioUp && m_foundMs >= 0 && m_clock.elapsed() - m_foundMs < FreshLookMs;
    m_foundMs = -1;
    if (!fresh) terminateAudio();
    const bool found = initialiseAudio() && Pa_GetDefaultInputDevice() != paNoDevice;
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
    if (!m_toldNoDevice) say("no sound capture device; nothing is recorded");
    m_toldNoDevice = true;
}

bool CaptureDevice::openStream() {
    if (!initialiseAudio()) return false;
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return false;
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = ChannelCount;
    input.sampleFormat = paInt16;
    input.suggestedLatency = StreamLatency;
    PaStream* stream = nullptr;
    if (Pa_OpenStream(&stream, &input, nullptr, SampleRate, BufferSamples, paClipOff,
                      &AudioThread::onAudio, this) != paNoError) {
        return false;
    }
    Pa_SetStreamFinishedCallback(stream, &AudioThread::onFinished);
    m_stream = stream;
    m_finished.store(false, std::memory_order_relaxed);
    return true;
}

void CaptureDevice::closeStream() {
    if (!m_stream) return;
    Pa_AbortStream(m_stream);
    Pa_CloseStream(m_stream);
    m_stream = nullptr;
    // The audio thread has ended: a block half filled starts again from its first sample.
    m_fill = 0;
    m_skip = 0;
}

bool CaptureDevice::open(QObject* receiver) {
    finishAttempt();
    if (m_state != State::Closed || !receiver) return false;
    if (!openStream()) {
        // A device that refuses the format stays silent, as a failing start always has.
        if (!m_audioUp || Pa_GetDefaultInputDevice() == paNoDevice) {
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
    if (m_memory) return true;
    m_memory.reset(new (std::nothrow) std::int16_t[BufferCount * BufferSamples]());
    return m_memory != nullptr;
}

bool CaptureDevice::queueBuffer(int buffer) {
    if (m_state == State::Closed || !m_memory || buffer < 0 || buffer >= BufferCount) return false;
    if (m_queued[buffer].load(std::memory_order_acquire)) return false;
    m_queued[buffer].store(true, std::memory_order_relaxed);
    const unsigned tail = m_ringTail.load(std::memory_order_relaxed);
    m_ring[tail % m_ring.size()] = buffer;
    m_ringTail.store(tail + 1, std::memory_order_release);
    return true;
}

bool CaptureDevice::isBufferQueued(int buffer) const {
    return buffer >= 0 && buffer < BufferCount && m_queued[buffer].load(std::memory_order_acquire);
}

bool CaptureDevice::start() {
    finishAttempt();
    if (m_wantRunning || !m_memory) return false;
    if (m_state == State::Lost) {
        m_wantRunning = true; // the reopening starts it
        return true;
    }
    if (m_state != State::Open) return false;
    m_finished.store(false, std::memory_order_relaxed); // a stop's abort finished the stream too
    if (Pa_StartStream(m_stream) != paNoError) return false;
    m_wantRunning = true;
    m_lastCallbacks = m_callbacks.load(std::memory_order_relaxed);
    m_lastCallbackMs = m_clock.elapsed();
    m_awaitingFirst = true;
    m_watchdog.start();
    return true;
}

std::span<const std::int16_t, CaptureDevice::BufferSamples>
CaptureDevice::bufferData(int buffer) const {
    static const std::int16_t silence[BufferSamples] = {};
    if (!m_memory || buffer < 0 || buffer >= BufferCount) return std::span(silence);
    return std::span<const std::int16_t, BufferSamples>(m_memory.get() + buffer * BufferSamples,
                                                        BufferSamples);
}

void CaptureDevice::resetQueue() {
    m_ringHead.store(0, std::memory_order_relaxed);
    m_ringTail.store(0, std::memory_order_relaxed);
    for (auto& queued : m_queued)
        queued.store(false, std::memory_order_relaxed);
    m_current = -1;
    m_fill = 0;
    m_skip = 0;
}

void CaptureDevice::stop() {
    finishAttempt();
    if (m_state == State::Closed) return;
    if (m_stream) Pa_AbortStream(m_stream); // returns once the audio thread is out of the callback
    m_wantRunning = false;
    m_watchdog.stop();
    reportDrops();
    resetQueue();
    // Blocks already announced but not yet delivered are taken back with their buffers.
    QCoreApplication::removePostedEvents(m_receiver, m_eventType);
}

void CaptureDevice::close() {
    finishAttempt();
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
    finishAttempt();
    if (m_wantRunning) stop();
    resetQueue();
    m_memory.reset();
}

void CaptureDevice::watch() {
    if (m_state != State::Open || !m_stream || !m_wantRunning) return;
    reportDrops();
    const std::uint64_t callbacks = m_callbacks.load(std::memory_order_relaxed);
    const qint64 now = m_clock.elapsed();
    if (callbacks != m_lastCallbacks) {
        m_lastCallbacks = callbacks;
        m_lastCallbackMs = now;
        if (m_awaitingFirst && m_toldLost) say("sound capture resumed");
        m_awaitingFirst = false;
        m_toldLost = false;
    }
    const bool ended =
        m_finished.load(std::memory_order_acquire) || Pa_IsStreamActive(m_stream) != 1;
    const int limit = m_awaitingFirst ? FirstBlockLimitMs : SilenceLimitMs;
    if (ended || now - m_lastCallbackMs > limit) captureLost();
}

// Said once per loss: a reopened stream that delivers nothing goes back to the attempts quietly.
void CaptureDevice::captureLost() {
    if (!m_toldLost) say("sound capture lost; trying to reopen the default device every second");
    m_toldLost = true;
    m_awaitingFirst = false;
    m_watchdog.stop();
    m_state = State::Lost;
    launchAttempt(); // which also closes the dead stream
    m_retry.start();
    emit inputLost();
}

// Closing a dead stream and starting PortAudio afresh take tens of milliseconds, more on a busy
// machine, so each attempt runs on a thread of its own and reports back through the event loop.
void CaptureDevice::launchAttempt() {
    if (m_attempt.joinable()) return;
    const bool reopen = m_state == State::Lost;
    if (!reopen && !(m_state == State::Closed && m_looking)) return;
    ++m_attempts;
    const bool run = m_wantRunning && m_memory;
    m_attempt = std::thread([this, reopen, run, attempt = m_attempts] {
        if (reopen) {
            attemptReopen(run);
        } else {
            attemptLook();
        }
        // Taken over only if no one has waited for it meanwhile and launched another.
        QMetaObject::invokeMethod(
            this,
            [this, attempt] {
                if (attempt == m_attempts && finishAttempt()) emit deviceAppeared();
            },
            Qt::QueuedConnection);
    });
}

// On the attempt's thread. A device found leaves PortAudio started, for the start that follows.
void CaptureDevice::attemptLook() {
    terminateAudio();
    m_attemptFound = initialiseAudio() && Pa_GetDefaultInputDevice() != paNoDevice;
    if (!m_attemptFound) terminateAudio();
}

// On the attempt's thread.
void CaptureDevice::attemptReopen(bool run) {
    closeStream();
    // Only a fresh start of PortAudio finds where ALSA's default device leads now.
    terminateAudio();
    m_attemptStarted = false;
    if (!openStream()) {
        terminateAudio();
        return;
    }
    if (run) {
        if (Pa_StartStream(m_stream) != paNoError) {
            closeStream();
            terminateAudio();
            return;
        }
        m_attemptStarted = true;
    }
}

// Waits for an attempt still running, then takes over what it opened; true when a look found a
// device. Nothing the attempt's outcome depends on (the state, running wanted, the buffers)
// changes meanwhile: whatever would change it comes here first.
bool CaptureDevice::finishAttempt() {
    if (!m_attempt.joinable()) return false;
    m_attempt.join();
    if (m_state == State::Closed) {
        if (!m_looking || !m_attemptFound) return false;
        stopLooking();
        m_foundMs = m_clock.elapsed();
        return true;
    }
    if (m_state != State::Lost || !m_stream) return false;
    if (m_attemptStarted) {
        m_lastCallbacks = m_callbacks.load(std::memory_order_relaxed);
        m_lastCallbackMs = m_clock.elapsed();
        m_awaitingFirst = true; // "resumed" is said once blocks come
        m_watchdog.start();
    }
    m_retry.stop();
    m_state = State::Open;
    return false;
}

void CaptureDevice::reportDrops() {
    const std::uint64_t dropped = m_dropped.load(std::memory_order_relaxed);
    if (dropped == m_droppedTold) return;
    const qint64 now = m_clock.elapsed();
    if (m_lastDropMessageMs >= 0 && now - m_lastDropMessageMs < DropReportGapMs) return;
    char text[96];
    std::snprintf(text, sizeof text, "%llu sound blocks dropped: the display fell behind",
                  static_cast<unsigned long long>(dropped - m_droppedTold));
    say(text);
    m_droppedTold = dropped;
    m_lastDropMessageMs = now;
}

} // namespace kvel
