// SPDX-License-Identifier: GPL-3.0-or-later
// The capture device: records the default input (or the one chosen) in the recorded format
// (analysis/Format.h) into the two buffers of BlockBuffers, which the owner hands back one by one.
// Each filled buffer is announced by a CaptureEvent posted to the receiver, so blocks are handled
// on the receiver's (GUI) thread in recording order; a receiver's thread that stalls for up to 2 s
// loses nothing, a longer stall loses the oldest blocks, counted and said once. If the sound server
// goes away the device says so once on standard error and reopens the input every second, each
// attempt on a thread of its own so that the receiver's thread never waits for the sound system;
// once blocks come again it says so too. A start that finds no device is followed in the same way
// by a quiet look once a second for one. How the sound system is reached is the roads' business
// (CaptureRoad). The window does not drive this protocol itself: it goes through Capture.
#pragma once

#include "sound/BlockBuffers.h"
#include "sound/CaptureRoad.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace kvel {

class ThreadHandoff;
struct StreamTarget;
struct CaptureAttempt;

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
    static constexpr int BufferCount = BlockBuffers::kCount;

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
    std::span<const std::int16_t, kBlockSamples> bufferData(int buffer) const {
        return m_buffers.data(buffer);
    }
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
    bool isBufferQueued(int buffer) const { return m_buffers.isQueued(buffer); }
    // Blocks lost: because both buffers were still with the receiver for longer than the layer
    // keeps blocks (the oldest go first), or because the process did not run for longer than the
    // sound system kept the sound meanwhile.
    std::uint64_t droppedBlocks() const { return m_buffers.dropped() + m_unkept; }
    // Attempts made in the background: to reopen a lost device, or to find one after a start
    // found none.
    std::uint64_t backgroundAttempts() const { return m_attempts; }

  signals:
    // The input is there now, after a start found none: a start would take it.
    void deviceAppeared();
    // The running stream stopped delivering (the sound server went away, say); the layer is
    // reopening the device meanwhile. The receiver's next block says it is back.
    void inputLost();
    // Blocks were lost because the receiver fell behind by more than the layer keeps, or the
    // process did not run for longer than the sound system kept; once for each time, with
    // droppedBlocks() then.
    void blocksLost(std::uint64_t total);

  private:
    enum class State { Closed, Open, Lost };

    friend struct AudioThread; // the road's callbacks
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
    void noteLook();
    qint64 runMs() const { return m_clock.elapsed() - m_notRunMs; }
    void restartPace();
    void notePace(qint64 now);
    void tellUnkept(qint64 now);
    std::string inputName() const;
    void captureLost();
    void startLooking();
    void stopLooking();
    void launchAttempt();
    bool worthAttempting();
    void giveUpAttempt();
    void takeAttempt(const std::shared_ptr<CaptureAttempt>& attempt);
    void tookStream();
    void resetQueue();

    // An attempt in the background works on a road of its own; the road here is this thread's.
    BlockBuffers m_buffers;
    ThreadHandoff* m_handoff = nullptr; // a block is complete
    std::atomic<std::uint64_t> m_callbacks{0};
    std::shared_ptr<StreamTarget> m_target; // what the open stream's callbacks reach
    QObject* m_receiver = nullptr;
    QEvent::Type m_eventType;

    std::string m_source;                // empty: the default input
    std::unique_ptr<CaptureRoad> m_road; // the sound system, while reached
    bool m_streamOpen = false;
    State m_state = State::Closed;
    bool m_wantRunning = false;
    bool m_toldNoDevice = false;
    bool m_toldLost = false;      // "lost" said, "resumed" not yet
    bool m_toldShortKeep = false; // the server keeps less than the backlog
    bool m_awaitingFirst = false; // started, no callback seen yet
    QTimer m_watchdog;
    QTimer m_retry;
    std::shared_ptr<CaptureAttempt> m_attempt; // running
    bool m_looking = false;                    // a start found no device
    qint64 m_foundMs = -1;                     // when a look last found one
    std::uint64_t m_attempts = 0;
    QElapsedTimer m_clock;
    std::uint64_t m_lastCallbacks = 0;
    qint64 m_lastCallbackMs = 0;
    std::uint64_t m_movesSeen = 0;   // the road's moves() when the watchdog last looked
    qint64 m_movedMs = -1;           // when it saw the latest move
    bool m_losing = false;           // blocks lost, the receiver not yet caught up
    std::uint64_t m_droppedSeen = 0; // m_buffers.dropped() when last looked at
    // The owner's thread's looks at the stream (a block, the watchdog): a look much later than
    // the one before is time the process did not run, which the silence limit leaves out.
    qint64 m_lastLookMs = -1;
    qint64 m_notRunMs = 0;
    std::uint64_t m_droppedAtLook = 0; // m_buffers.dropped() then
    // How far the blocks recorded lag behind the clock: the least lag of the last two windows
    // before a pause, against the least after it, is the sound the sound system did not keep.
    struct Pace {
        bool valid = false;
        qint64 originMs = 0;
        qint64 windowStartMs = 0;
        qint64 windowLeast = 0;
        qint64 lastWindowLeast = 0;
        int windows = 0;        // begun since the stream started
        qint64 pauseEndMs = -1; // a pause is being measured since
        qint64 pausedMs = 0;
        qint64 leastBefore = 0;
        qint64 leastAfter = 0;
        std::uint64_t droppedBefore = 0;
    } m_pace;
    std::uint64_t m_unkept = 0;  // blocks the sound system did not keep while the process stood
    qint64 m_fullAttemptMs = -1; // when the sound system last started afresh in an attempt
    QMetaObject::Connection m_receiverGone;
};

} // namespace kvel
