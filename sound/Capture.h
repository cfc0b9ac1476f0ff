// The capture layer: records the default input device (or the one chosen) as 16000 Hz mono signed
// 16-bit PCM into two buffers of 1600 samples that the owner hands back one by one, like a sound
// driver's buffer queue. Each filled buffer is announced by a CaptureEvent posted to the receiver,
// so blocks are handled on the receiver's (GUI) thread in recording order. Between the audio thread
// and the two buffers the layer keeps the last 2 s of blocks, so a receiver's thread that stalls
// for up to that long loses nothing: once it hands a buffer back, the oldest waiting block goes
// into it at once. A longer stall loses the oldest blocks; that is counted and said once. If the
// sound server goes away the layer says so once on standard error and reopens the input every
// second, each attempt on a thread of its own so that the receiver's thread never waits for the
// sound system; once blocks come again it says so too. The receiver only sees the blocks stop and,
// later, resume. A start that finds no device is followed in the same way by a quiet look once a
// second for one.
#pragma once

#include "sound/CaptureRoad.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace kvel {

// One filled buffer, posted to the receiver; `buffer()` is 0 or 1.
class CaptureEvent final : public QEvent {
  public:
    explicit CaptureEvent(int buffer) : QEvent(eventType()), m_buffer(buffer) {}
    int buffer() const { return m_buffer; }
    // Registered with Qt once, on first use; the layer asks for it before any stream runs.
    static QEvent::Type eventType();

  private:
    int m_buffer;
};

class CaptureDevice final : public QObject {
    Q_OBJECT

  public:
    static constexpr int BufferSamples = kBlockSamples; // a buffer holds one block
    static constexpr int BufferCount = 2;
    // Blocks the layer keeps while the receiver is busy: 2 s, and the one being recorded.
    static constexpr int BacklogBlocks = 21;

    explicit CaptureDevice(QObject* parent = nullptr);
    ~CaptureDevice() override;
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    // The input to record: a name the sound server (or, with KVEL_AUDIO=alsa, ALSA) knows, or
    // empty for the default one. Kept for every later open and reopen; set it while closed.
    void setSource(std::string source) { m_source = std::move(source); }
    const std::string& source() const { return m_source; }

    // Whether the system has the input now (true while a device is open, also
    // while a lost one is being reopened). Says once on standard error when there is none, then
    // looks again once a second, quietly, until one appears (deviceAppeared) or `close`.
    bool deviceExists();
    // Opens the input for 16000 Hz, mono, signed 16-bit; CaptureEvents go to `receiver`,
    // which must live on the thread that calls these functions. False if already open or refused.
    bool open(QObject* receiver);
    // Takes the memory of both buffers (zeroed) and of the blocks kept meanwhile. False when it
    // cannot be had.
    bool allocateBuffers();
    // Hands a buffer to the device to be filled, after the ones already queued. Used to set up the
    // queue before `start` and to give a buffer back once its block has been copied. False when
    // the device is not open, the buffers are not allocated, or the buffer is already queued.
    bool queueBuffer(int buffer);
    // Starts recording into the queued buffers. False unless open and not yet started.
    bool start();
    // The samples of a buffer, oldest first; valid between allocateBuffers and releaseBuffers.
    // Read a buffer only while it is not queued (between its CaptureEvent and queueBuffer).
    std::span<const std::int16_t, BufferSamples> bufferData(int buffer) const;
    // Stops recording: every buffer comes back unqueued and no CaptureEvent not yet delivered
    // arrives any more. `start` may follow after queueing buffers again.
    void stop();
    // Stops and closes the device; no CaptureEvent arrives after it.
    void close();
    // Gives back the buffers' memory (stops recording first if it runs).
    void releaseBuffers();

    // Both hold from open (start) to close (stop), also while a lost device is being reopened.
    bool isOpen() const { return m_state != State::Closed; }
    bool isRunning() const { return m_wantRunning; }
    bool isBufferQueued(int buffer) const;
    // Blocks lost because both buffers were still with the receiver for longer than the layer keeps
    // blocks (the oldest go first).
    std::uint64_t droppedBlocks() const { return m_dropped.load(std::memory_order_relaxed); }
    // Attempts made in the background: to reopen a lost device, or to find one after a start
    // found none.
    std::uint64_t backgroundAttempts() const { return m_attempts; }

  signals:
    // The input is there now, after a start found none: a start would take it.
    void deviceAppeared();
    // The running stream stopped delivering (the sound server went away, say); the layer is
    // reopening the device meanwhile. The receiver's next block says it is back.
    void inputLost();
    // Blocks were lost because the receiver fell behind by more than the layer keeps; once for
    // each time it does, with droppedBlocks() then.
    void blocksLost(std::uint64_t total);

  private:
    enum class State { Closed, Open, Lost };

    friend struct AudioThread; // the road's callbacks
    void receiveFrames(const std::int16_t* input, unsigned long frames);
    std::int16_t* backlogSlot(std::uint64_t block) const;

    void deliverWaiting(bool writer);
    bool deliverOldest(int buffer, bool writer);
    void countLost();
    void deliverAndAnnounce();
    void tellLost();
    void tellNoDevice();
    bool initialiseAudio();
    void terminateAudio();
    bool inputThere() const;
    bool openStream();
    void closeStream();
    void watch();
    void noteBlocksCame();
    void noteCallbacks();
    void captureLost();
    void startLooking();
    void stopLooking();
    void launchAttempt();
    bool worthAttempting();
    void attemptReopen(bool run);
    void attemptLook();
    bool finishAttempt();
    void resetQueue();

    // While an attempt runs on m_attempt it alone touches the road and the stream;
    // every other use of them on the owner's thread first waits for it (finishAttempt).
    // Shared with the audio thread: the backlog (a ring of blocks it writes, oldest overwritten
    // first), the count of blocks recorded, the buffers and what m_delivering guards: whichever
    // thread holds it moves waiting blocks into free buffers. The audio thread only tries for it,
    // never waits; the owner's thread announces what was delivered.
    std::unique_ptr<std::int16_t[]> m_memory;  // the two buffers
    std::unique_ptr<std::int16_t[]> m_backlog; // BacklogBlocks blocks
    std::atomic<std::uint64_t> m_recorded{0};  // blocks completed in the backlog
    std::atomic_flag m_delivering;
    std::uint64_t m_delivered = 0;                // the next block to go into a buffer
    std::array<int, BufferCount> m_freeBuffers{}; // queued, in the order they were handed over
    int m_freeCount = 0;
    std::array<int, BufferCount> m_filled{}; // delivered, not yet announced, oldest first
    int m_filledCount = 0;
    std::array<std::atomic<bool>, BufferCount> m_queued{};
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_callbacks{0};
    std::atomic<bool> m_finished{false};
    int m_wakeFd = -1; // an eventfd: a block is complete
    QSocketNotifier* m_wake = nullptr;
    QObject* m_receiver = nullptr;
    QEvent::Type m_eventType;

    // The audio thread's cursor in the block being recorded; reset only while no stream runs.
    int m_fill = 0;

    std::string m_source;                // empty: the default input
    std::unique_ptr<CaptureRoad> m_road; // the sound system, while reached
    bool m_streamOpen = false;
    State m_state = State::Closed;
    bool m_wantRunning = false;
    bool m_toldNoDevice = false;
    bool m_toldLost = false;      // "lost" said, "resumed" not yet
    bool m_awaitingFirst = false; // started, no callback seen yet
    QTimer m_watchdog;
    QTimer m_retry;
    std::thread m_attempt;
    bool m_attemptStarted = false; // the attempt's stream is recording
    bool m_attemptFound = false;   // the look found a device
    bool m_looking = false;        // a start found no device
    qint64 m_foundMs = -1;         // when a look last found one
    std::uint64_t m_attempts = 0;
    QElapsedTimer m_clock;
    std::uint64_t m_lastCallbacks = 0;
    qint64 m_lastCallbackMs = 0;
    std::uint64_t m_movesSeen = 0;   // the road's moves() when the watchdog last looked
    qint64 m_movedMs = -1;           // when it saw the latest move
    bool m_losing = false;           // blocks lost, the receiver not yet caught up
    std::uint64_t m_droppedSeen = 0; // droppedBlocks() when last looked at
    qint64 m_fullAttemptMs = -1;     // when the sound system last started afresh in an attempt
    QMetaObject::Connection m_receiverGone;
};

} // namespace kvel
