// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/Capture.h"

#include <algorithm>

namespace kvel {

Capture::Capture(QObject* parent) : QObject(parent), m_device(this) {
    // The input that appears after a start found none is taken as the next start would.
    connect(&m_device, &CaptureDevice::deviceAppeared, this, [this] { start(m_source); });
    connect(&m_device, &CaptureDevice::inputLost, this,
            [this] { report(CaptureTrouble::InputLost); });
    connect(&m_device, &CaptureDevice::blocksLost, this,
            [this](std::uint64_t total) { report(CaptureTrouble::BlocksLost, total); });
}

void Capture::start(const std::string& source, const CaptureFormat& format) {
    // Every activation of the window lands here: one stream only, the running one.
    if (m_device.isRunning()) return;
    // What an earlier start that failed half-way took is given back before trying again.
    m_device.close();
    m_device.releaseBuffers();
    m_source = source;
    m_device.setSource(source);
    if (format != kRecordedFormat || !open()) report(CaptureTrouble::NoDevice);
}

// The device's protocol, step by step: there, opened, buffers taken and queued, recording.
bool Capture::open() {
    if (!m_device.deviceExists()) return false;
    if (!m_device.open(this)) return false;
    if (!m_device.allocateBuffers()) return false;
    if (!m_device.queueBuffer(0)) return false;
    m_device.queueBuffer(1);
    return m_device.start();
}

void Capture::stop() {
    m_device.stop();
    m_device.close();
    m_device.releaseBuffers();
}

bool Capture::event(QEvent* event) {
    if (event->type() != CaptureEvent::eventType()) return QObject::event(event);
    const int buffer = static_cast<const CaptureEvent&>(*event).buffer();
    std::ranges::copy(m_device.bufferData(buffer), m_block.begin());
    // Back to the device before the block is handled, so it holds both buffers meanwhile.
    m_device.queueBuffer(buffer);
    if (m_blockSink) m_blockSink(m_block);
    return true;
}

void Capture::report(CaptureTrouble trouble, std::uint64_t dropped) {
    if (m_troubleSink) m_troubleSink(trouble, dropped);
}

} // namespace kvel
