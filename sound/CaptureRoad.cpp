// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/CaptureRoad.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kvel {
namespace {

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

} // namespace

// A connection to a socket is nearly free, next to starting the sound system afresh.
bool soundServerMayAnswer() {
    const std::vector<std::string> sockets = soundServerSockets();
    if (sockets.empty()) return true;
    return std::any_of(sockets.begin(), sockets.end(), listensAt);
}

bool alsaAsked() {
    const char* asked = std::getenv("KVEL_AUDIO");
    return asked && std::strcmp(asked, "alsa") == 0;
}

std::unique_ptr<CaptureRoad> openCaptureRoad(const std::string& source) {
    if (!alsaAsked()) {
        std::unique_ptr<CaptureRoad> server = makePulseRoad(source);
        if (server->initialise()) return server;
        if (!source.empty()) return nullptr;
        // A server that takes the connection and never answers would hold ALSA's default, which
        // leads to it, for ever.
        const std::vector<std::string> sockets = soundServerSockets(); // PulseAudio's first
        if (!sockets.empty() && listensAt(sockets.front())) return nullptr;
    }
    std::unique_ptr<CaptureRoad> alsa = makeAlsaRoad(source);
    if (alsa->initialise()) return alsa;
    return nullptr;
}

} // namespace kvel
