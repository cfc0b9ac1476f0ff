// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/Capture.h"

#include "sound/CaptureEngine.h"

namespace kvel {

// Passes calls on to the engine it owns and turns the engine's signals into trouble reports. Both
// sinks are looked up when something arrives, so one set after construction takes effect, and
// while one is empty what would go to it is discarded.
Capture::Capture(QObject* parent) : QObject(parent), m_engine(std::make_unique<CaptureEngine>()) {
    m_engine->deliverBlocksTo([this](Block block) {
        if (m_blockSink) m_blockSink(block);
    });
    connect(m_engine.get(), &CaptureEngine::noDevice, this,
            [this] { report(CaptureTrouble::NoDevice); });
    connect(m_engine.get(), &CaptureEngine::inputLost, this,
            [this] { report(CaptureTrouble::InputLost); });
    connect(m_engine.get(), &CaptureEngine::blocksLost, this,
            [this](std::uint64_t total) { report(CaptureTrouble::BlocksLost, total); });
}

// Defined here, where CaptureEngine is complete: the header only declares it, and unique_ptr needs
// the full type to delete it.
Capture::~Capture() = default;

void Capture::start(const std::string& source, const CaptureFormat& format) {
    // Checked before the format, so a start while recording runs returns without a report even if
    // its format differs.
    if (m_engine->isRunning()) return;
    // The engine is given only the source, so a format other than the recorded one has to be
    // turned down here.
    if (format != kRecordedFormat) {
        m_engine->stop();
        report(CaptureTrouble::NoDevice);
        return;
    }
    m_engine->start(source);
}

void Capture::stop() {
    m_engine->stop();
}

bool Capture::isRunning() const {
    return m_engine->isRunning();
}

bool Capture::isOpen() const {
    return m_engine->isOpen();
}

std::uint64_t Capture::droppedBlocks() const {
    return m_engine->droppedBlocks();
}

void Capture::report(CaptureTrouble trouble, std::uint64_t dropped) {
    if (m_troubleSink) m_troubleSink(trouble, dropped);
}

} // namespace kvel
