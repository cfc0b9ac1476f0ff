// Capture over PortAudio and ALSA: the road for a machine without a sound server, and for
// KVEL_AUDIO=alsa.
#include "sound/AlsaQuiet.h"
#include "sound/CaptureRoad.h"
#include "sound/SoundInputs.h"

#include <alsa/asoundlib.h>
#include <pa_linux_alsa.h>
#include <portaudio.h>

#include <string>

namespace kvel {
namespace {

constexpr double StreamLatency = 2.0 / kBlocksPerSecond; // s the device may hold back: two blocks

class PortAudioRoad final : public CaptureRoad {
  public:
    explicit PortAudioRoad(std::string device) : m_device(std::move(device)) {}
    ~PortAudioRoad() override {
        closeStream();
        terminate();
    }

    bool initialise() override {
        if (m_up) return true;
        silenceAudioLibraries();
        m_up = Pa_Initialize() == paNoError;
        if (m_up) keepAlsaPluginsLoaded();
        return m_up;
    }
    void terminate() override {
        if (!m_up) return;
        Pa_Terminate();
        m_up = false;
    }
    bool hasInput() override {
        if (!m_up) return false;
        if (m_device.empty()) return Pa_GetDefaultInputDevice() != paNoDevice;
        return alsaCaptureDeviceOpens(m_device);
    }

    bool openStream(Receive receive, Ended ended, void* owner) override {
        if (!hasInput()) return false;
        PaStreamParameters input{};
        // A named device is ALSA's own name ("hw:1", "plughw:CARD=Headset"), not one of the
        // devices PortAudio lists, so it is handed to ALSA as it is.
        PaAlsaStreamInfo named{};
        if (m_device.empty()) {
            input.device = Pa_GetDefaultInputDevice();
        } else {
            PaAlsa_InitializeStreamInfo(&named);
            named.deviceString = m_device.c_str();
            input.device = paUseHostApiSpecificDeviceSpecification;
            input.hostApiSpecificStreamInfo = &named;
        }
        input.channelCount = kChannels;
        input.sampleFormat = paInt16;
        input.suggestedLatency = StreamLatency;
        m_receive = receive;
        m_ended = ended;
        m_owner = owner;
        PaStream* stream = nullptr;
        if (Pa_OpenStream(&stream, &input, nullptr, kSampleRate, kBlockSamples, paClipOff, &onAudio,
                          this) != paNoError) {
            return false;
        }
        Pa_SetStreamFinishedCallback(stream, &onFinished);
        m_stream = stream;
        return true;
    }
    bool startStream() override { return m_stream && Pa_StartStream(m_stream) == paNoError; }
    // PortAudio returns once the audio thread is out of the callback.
    void abortStream() override {
        if (m_stream) Pa_AbortStream(m_stream);
    }
    void closeStream() override {
        if (!m_stream) return;
        Pa_AbortStream(m_stream);
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
    }
    bool streamActive() override { return m_stream && Pa_IsStreamActive(m_stream) == 1; }

  private:
    static int onAudio(const void* input, void*, unsigned long frames,
                       const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
        auto* road = static_cast<PortAudioRoad*>(self);
        road->m_receive(road->m_owner, static_cast<const std::int16_t*>(input), frames);
        return paContinue;
    }
    static void onFinished(void* self) {
        auto* road = static_cast<PortAudioRoad*>(self);
        road->m_ended(road->m_owner);
    }

    const std::string m_device; // empty: the default input
    bool m_up = false;
    PaStream* m_stream = nullptr;
    Receive m_receive = nullptr;
    Ended m_ended = nullptr;
    void* m_owner = nullptr;
};

} // namespace

std::unique_ptr<CaptureRoad> makePortAudioRoad(const std::string& device) {
    return std::make_unique<PortAudioRoad>(device);
}

bool alsaCaptureDeviceOpens(const std::string& device) {
    silenceAudioLibraries();
    snd_pcm_t* pcm = nullptr;
    const int status = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (status == 0) snd_pcm_close(pcm);
    // A device another program holds is still there.
    return status == 0 || status == -EBUSY;
}

} // namespace kvel
