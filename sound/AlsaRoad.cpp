// SPDX-License-Identifier: GPL-3.0-or-later
// Capture over libasound: the road for a machine without a sound server, and for KVEL_AUDIO=alsa.
// The device is asked for the recorded format with one block a period, so that each block leaves
// it as soon as it is complete; a thread of the road's own waits for the periods and passes them
// on.
#include "sound/AlsaErrors.h"
#include "sound/CaptureRoad.h"
#include "sound/SoundInputs.h"

#include <alsa/asoundlib.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvel {
namespace {

// Periods the device holds before it overruns: 2 s, so that a process stopped for that long
// loses nothing. Only the period decides how soon a block comes.
constexpr snd_pcm_uframes_t kBufferPeriods = 20;
// Overruns one after another with nothing read between them: a device that only says so again and
// again (PipeWire's plugin once its server has gone) has ended.
constexpr int kOverrunsInARowLimit = 4;

// Opens `name` for capture without waiting for it, with the configuration given (else ALSA's
// own); 0 or a negative error code.
int openCapture(snd_pcm_t** pcm, const std::string& name, snd_config_t* config) {
    return config ? snd_pcm_open_lconf(pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK,
                                       config)
                  : snd_pcm_open(pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
}

bool captureDeviceOpens(const std::string& name, snd_config_t* config) {
    const QuietAlsaErrors quiet;
    snd_pcm_t* pcm = nullptr;
    const int status = openCapture(&pcm, name, config);
    if (status == 0) snd_pcm_close(pcm);
    // A device another program holds is still there.
    return status == 0 || status == -EBUSY;
}

class AlsaRoad final : public CaptureRoad {
  public:
    explicit AlsaRoad(const std::string& device)
        : m_device(device.empty() ? "default" : device),
          m_stopFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~AlsaRoad() override {
        terminate();
        if (m_stopFd >= 0) ::close(m_stopFd);
    }
    AlsaRoad(const AlsaRoad&) = delete;
    AlsaRoad& operator=(const AlsaRoad&) = delete;

    // ALSA's configuration is read afresh for each road: where "default" leads may have changed
    // since (a sound server that started or went away, whose hook decides it).
    bool initialise() override {
        if (m_config) return true;
        if (m_stopFd < 0) return false;
        const QuietAlsaErrors quiet;
        if (snd_config_update_r(&m_config, &m_configUpdate, nullptr) < 0) {
            freeConfig();
            return false;
        }
        return true;
    }
    void terminate() override {
        closeStream();
        freeConfig();
    }
    bool hasInput() override {
        if (!m_config) return false;
        return m_pcm || captureDeviceOpens(m_device, m_config);
    }

    bool openStream(Receive receive, Ended ended, void* owner) override {
        if (!m_config || m_pcm) return false;
        m_quiet.emplace();
        if (openCapture(&m_pcm, m_device, m_config) < 0) {
            m_pcm = nullptr;
            m_quiet.reset();
            return false;
        }
        if (!configure()) {
            closeStream();
            return false;
        }
        m_receive = receive;
        m_ended = ended;
        m_owner = owner;
        return true;
    }
    bool startStream() override {
        if (!m_pcm || m_active.load(std::memory_order_acquire)) return false;
        if (m_reader.joinable()) m_reader.join(); // a stream that ended by itself
        if (snd_pcm_prepare(m_pcm) < 0 || snd_pcm_start(m_pcm) < 0) return false;
        m_active.store(true, std::memory_order_release);
        m_reader = std::thread([this] { read(); });
        return true;
    }
    void abortStream() override {
        if (m_reader.joinable()) {
            eventfd_write(m_stopFd, 1);
            m_reader.join();
            eventfd_t count;
            eventfd_read(m_stopFd, &count);
        }
        m_active.store(false, std::memory_order_release);
        if (m_pcm) snd_pcm_drop(m_pcm);
    }
    void closeStream() override {
        if (!m_pcm) return;
        abortStream();
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
        m_quiet.reset();
    }
    bool streamActive() override { return m_pcm && m_active.load(std::memory_order_acquire); }

  private:
    bool configure() {
        snd_pcm_hw_params_t* hardware = nullptr;
        snd_pcm_hw_params_alloca(&hardware);
        unsigned rate = kSampleRate;
        snd_pcm_uframes_t period = kBlockSamples;
        int direction = 0;
        if (snd_pcm_hw_params_any(m_pcm, hardware) < 0 ||
            snd_pcm_hw_params_set_rate_resample(m_pcm, hardware, 1) < 0 ||
            snd_pcm_hw_params_set_access(m_pcm, hardware, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
            snd_pcm_hw_params_set_format(m_pcm, hardware, SND_PCM_FORMAT_S16_LE) < 0 ||
            snd_pcm_hw_params_set_channels(m_pcm, hardware, kChannels) < 0 ||
            snd_pcm_hw_params_set_rate(m_pcm, hardware, rate, 0) < 0 ||
            snd_pcm_hw_params_set_period_size_near(m_pcm, hardware, &period, &direction) < 0)
            return false;
        snd_pcm_uframes_t buffer = period * kBufferPeriods;
        if (snd_pcm_hw_params_set_buffer_size_near(m_pcm, hardware, &buffer) < 0 ||
            snd_pcm_hw_params(m_pcm, hardware) < 0 ||
            snd_pcm_hw_params_get_period_size(hardware, &period, &direction) < 0)
            return false;
        snd_pcm_sw_params_t* software = nullptr;
        snd_pcm_sw_params_alloca(&software);
        if (snd_pcm_sw_params_current(m_pcm, software) < 0 ||
            snd_pcm_sw_params_set_avail_min(m_pcm, software, period) < 0 ||
            snd_pcm_sw_params(m_pcm, software) < 0)
            return false;
        m_samples.assign(period * kChannels, 0);
        m_period = period;
        return true;
    }

    // The reader thread: waits for a period (or the stop), passes on all that is there.
    void read() {
        const int count = snd_pcm_poll_descriptors_count(m_pcm);
        std::vector<pollfd> fds(count > 0 ? count + 1 : 1);
        fds[0] = {m_stopFd, POLLIN, 0};
        if (count <= 0 || snd_pcm_poll_descriptors(m_pcm, &fds[1], count) != count) {
            end();
            return;
        }
        int overruns = 0;
        for (;;) {
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                end();
                return;
            }
            if (fds[0].revents) return;
            unsigned short events = 0;
            if (snd_pcm_poll_descriptors_revents(m_pcm, &fds[1], count, &events) < 0) {
                end();
                return;
            }
            if (events == 0) continue;
            for (;;) {
                const snd_pcm_sframes_t got = snd_pcm_readi(m_pcm, m_samples.data(), m_period);
                if (got == -EAGAIN) break;
                if (got < 0) {
                    if (!recover(static_cast<int>(got), overruns)) {
                        end();
                        return;
                    }
                    break;
                }
                overruns = 0;
                if (got > 0) m_receive(m_owner, m_samples.data(), static_cast<unsigned long>(got));
            }
        }
    }
    // After an overrun or a suspend the device records on from now.
    bool recover(int error, int& overruns) {
        if (error != -EPIPE && error != -ESTRPIPE) return false;
        if (++overruns > kOverrunsInARowLimit) return false;
        return snd_pcm_recover(m_pcm, error, 1) >= 0 && snd_pcm_start(m_pcm) >= 0;
    }
    // On the reader thread, which then returns.
    void end() {
        if (m_active.exchange(false, std::memory_order_acq_rel) && m_ended) m_ended(m_owner);
    }

    void freeConfig() {
        if (m_config) snd_config_delete(m_config);
        if (m_configUpdate) snd_config_update_free(m_configUpdate);
        m_config = nullptr;
        m_configUpdate = nullptr;
    }

    const std::string m_device;
    const int m_stopFd; // wakes the reader to stop
    snd_config_t* m_config = nullptr;
    snd_config_update_t* m_configUpdate = nullptr;
    std::optional<QuietAlsaErrors> m_quiet; // from the open to the close
    snd_pcm_t* m_pcm = nullptr;
    snd_pcm_uframes_t m_period = 0;      // frames
    std::vector<std::int16_t> m_samples; // one period, the reader's
    std::thread m_reader;
    std::atomic<bool> m_active{false};
    Receive m_receive = nullptr;
    Ended m_ended = nullptr;
    void* m_owner = nullptr;
};

} // namespace

std::unique_ptr<CaptureRoad> makeAlsaRoad(const std::string& device) {
    return std::make_unique<AlsaRoad>(device);
}

bool alsaCaptureDeviceOpens(const std::string& device) {
    return captureDeviceOpens(device, nullptr);
}

} // namespace kvel
