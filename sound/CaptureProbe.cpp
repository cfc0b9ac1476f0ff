// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/CaptureProbe.h"

#include "sound/CaptureEngine.h"

namespace kvel {

std::uint64_t CaptureProbe::backgroundAttempts() const {
    return m_capture.m_engine->backgroundAttempts();
}

std::uint64_t CaptureProbe::streamsTaken() const {
    return m_capture.m_engine->streamsTaken();
}

std::string CaptureProbe::state() const {
    using State = CaptureEngine::State;
    switch (m_capture.m_engine->state()) {
    case State::Idle:
        return "idle";
    case State::Starting:
        return "starting";
    case State::Looking:
        return "looking";
    case State::Waiting:
        return "waiting";
    case State::Running:
        return "running";
    case State::Lost:
        return "lost";
    case State::Resuming:
        return "resuming";
    }
    return "?";
}

void CaptureProbe::watchBlocks(std::function<void(std::uint64_t, std::uint64_t)> watch) {
    m_capture.m_engine->watchBlocks(std::move(watch));
}

} // namespace kvel
