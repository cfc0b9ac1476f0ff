// SPDX-License-Identifier: GPL-3.0-or-later
// The capture layer behind its door (Capture); nothing outside sound/ includes this. It records
// the chosen input (or the default one) in the recorded format (analysis/Format.h) and hands each
// block to the owner's thread in place, from a ring of blocks of the stream's own (BlockRing),
// in recording order; an owner's thread that stalls for up to 2 s loses nothing, a longer stall
// loses the oldest blocks, counted and said once. Opening, reopening and closing an input run on
// threads of their own and report back through the event loop, so the owner's thread never waits
// for the sound system. If the input goes away the engine says so once on standard error and
// reopens it every second; once blocks come again it says so too. A start that finds no input is
// followed by a quiet look once a second. How the sound system is reached is the roads' business
// (CaptureRoad).
#pragma once

#include "sound/BlockRing.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

class QSocketNotifier;

namespace kvel {

class CaptureRoad;
struct CaptureStream;
struct CaptureAttempt;

class CaptureEngine final : public QObject {
    Q_OBJECT

  public:
    enum class State {
        Idle,     // nothing asked for, nothing held
        Starting, // a start's attempt is opening the input
        Looking,  // a start found no input; a quiet attempt once a second
        Waiting,  // recording; no block yet
        Running,  // recording; blocks come
        Lost,     // the input stopped delivering; an attempt once a second reopens it
        Resuming, // reopened after a loss; no block yet
    };
    using Block = BlockRing::Block;

    explicit CaptureEngine(QObject* parent = nullptr);
    ~CaptureEngine() override;
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    // The block is the sink's only while it runs; a sink that runs an event loop holds the
    // blocks after it back until it returns.
    void deliverBlocksTo(std::function<void(Block)> sink) { m_blockSink = std::move(sink); }
    // Tests: each block's stream (counted from 1) and its number in the stream, before the sink.
    void watchBlocks(std::function<void(std::uint64_t, std::uint64_t)> watch) {
        m_blockWatch = std::move(watch);
    }

    // Records `source` (a name the sound server, or with KVEL_AUDIO=alsa ALSA, knows; empty for
    // the default input). Does nothing while recording is asked for already, also while a lost
    // input is being reopened.
    void start(const std::string& source);
    // Recording ends at once: no block arrives after it. The input is closed in the background.
    void stop();

    State state() const { return m_state; }
    // From a start until a stop, unless the start found no input or one that refused.
    bool isRunning() const;
    // An input is held, or a lost one is being reopened.
    bool isOpen() const;
    // Blocks lost: the owner's thread fell behind by more than the ring keeps (the oldest go
    // first), or the process did not run for longer than the sound system kept the sound.
    std::uint64_t droppedBlocks() const;
    // Attempts made in the background: to reopen a lost input, or to find one after a start
    // found none.
    std::uint64_t backgroundAttempts() const { return m_attempts; }
    // Streams taken over since the engine was made.
    std::uint64_t streamsTaken() const { return m_streamsTaken; }

  signals:
    // A start found no input, or one that refused the format.
    void noDevice();
    // The running stream stopped delivering (the sound server went away, say); the engine is
    // reopening it meanwhile. The next block says it is back.
    void inputLost();
    // Blocks were lost; once for each time, with droppedBlocks() then.
    void blocksLost(std::uint64_t total);

  private:
    void onWake();
    void deliver();
    void tellLost();
    void tellNoDevice();
    std::string inputName() const;
    void launchAttempt();
    bool worthAttempting() const;
    void giveUpAttempt();
    void takeAttempt(const std::shared_ptr<CaptureAttempt>& attempt);
    void takeStream(CaptureAttempt& attempt);
    void dropStream();
    void watch();
    void captureLost();
    void noteBlocksCame();
    void noteCallbacks();
    void noteLook();
    void startWatching();
    qint64 runMs() const { return m_clock.elapsed() - m_notRunMs; }
    void restartPace();
    void notePace(qint64 now);
    void tellUnkept(qint64 now);
    std::uint64_t ringDropped() const;

    State m_state = State::Idle;
    std::string m_source; // empty: the default input
    std::function<void(Block)> m_blockSink;
    std::function<void(std::uint64_t, std::uint64_t)> m_blockWatch;

    // The stream taken over: its road, its ring and the wake-ups of its audio thread.
    std::unique_ptr<CaptureRoad> m_road;
    std::shared_ptr<CaptureStream> m_stream;
    QSocketNotifier* m_wake = nullptr;
    std::uint64_t m_streamsTaken = 0;
    bool m_delivering = false;
    // The input closed last, closing in the background; the next attempt waits for it there.
    std::shared_future<void> m_closing;

    std::shared_ptr<CaptureAttempt> m_attempt; // running
    std::uint64_t m_attempts = 0;
    qint64 m_fullAttemptMs = -1; // when an attempt last started the sound system afresh
    QTimer m_retry;

    bool m_toldNoDevice = false;  // until an input is found
    bool m_toldShortKeep = false; // the server keeps less than the ring holds
    bool m_losing = false;        // blocks lost, the owner's thread not yet caught up
    std::uint64_t m_droppedSeen = 0;
    std::uint64_t m_droppedEarlier = 0; // by the rings of streams gone

    QTimer m_watchdog;
    QElapsedTimer m_clock;
    std::uint64_t m_lastCallbacks = 0;
    qint64 m_lastCallbackMs = 0;
    std::uint64_t m_movesSeen = 0; // the road's moves() when the watchdog last looked
    qint64 m_movedMs = -1;         // when it saw the latest move
    // The owner's thread's looks at the stream (a block, the watchdog): a look much later than
    // the one before is time the process did not run, which the silence limit leaves out.
    qint64 m_lastLookMs = -1;
    qint64 m_notRunMs = 0;
    std::uint64_t m_droppedAtLook = 0;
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
    std::uint64_t m_unkept = 0; // blocks the sound system did not keep while the process stood
};

} // namespace kvel
