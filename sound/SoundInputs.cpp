// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/SoundInputs.h"

#include "sound/AlsaErrors.h"
#include "sound/CaptureRoad.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace kvel {
namespace {

// Lists the inputs that can be recorded from and checks one name against them, through a
// PulseAudio server or through ALSA's device hints, as alsaAsked() decides on each call. The
// server path makes a fresh ServerQuery each time: connect() must succeed before sources(), which
// asks for the default source's name and then for the list. Callbacks run inside the loop's
// dispatch on the calling thread, so the flag and results they share with the waiting code need no
// lock.
constexpr auto kAnswerLimit = std::chrono::seconds(3); // a server silent that long is dead

// One question to the server on a main loop of our own, run until the answer is complete.
class ServerQuery {
  public:
    ServerQuery() : m_loop(pa_mainloop_new()) {
        if (m_loop) m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Kvel");
    }
    // The context runs on the loop's API, so it is let go before the loop is freed.
    ~ServerQuery() {
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop) pa_mainloop_free(m_loop);
    }
    ServerQuery(const ServerQuery&) = delete;
    ServerQuery& operator=(const ServerQuery&) = delete;

    bool connect() {
        // Without PA_CONTEXT_NOAUTOSPAWN the client library could start a server just to answer
        // the question.
        if (!m_context ||
            pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        return runUntil([this] {
                   const pa_context_state_t state = pa_context_get_state(m_context);
                   return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
               }) &&
               pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

    // The sources, the default one marked; false when the server stopped answering.
    bool sources(std::vector<SoundInput>& found) {
        std::string defaultName;
        m_done = false;
        pa_operation* server = pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* self) {
                auto* query = static_cast<ServerQuery*>(self);
                // The strings in info last only for the callback, so the name is copied.
                if (info && info->default_source_name) query->m_text = info->default_source_name;
                query->m_done = true;
            },
            this);
        if (!finish(server)) return false;
        defaultName = m_text;

        m_found = &found;
        m_done = false;
        pa_operation* list = pa_context_get_source_info_list(
            m_context,
            [](pa_context*, const pa_source_info* info, int eol, void* self) {
                auto* query = static_cast<ServerQuery*>(self);
                // The callback comes once per source with eol 0, then a last time with eol
                // nonzero, which ends the wait.
                if (eol != 0 || !info) {
                    query->m_done = true;
                    return;
                }
                query->m_found->push_back(
                    {info->name, info->description ? info->description : "", false});
            },
            this);
        if (!finish(list)) return false;
        for (SoundInput& input : found)
            input.isDefault = input.name == defaultName;
        return true;
    }

  private:
    // Each call gets its own limit, so connect() and the two queries of sources() can take about
    // nine seconds together.
    template <class Done> bool runUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // One turn of the loop in its three steps, because prepare takes the longest time poll
            // may sleep, in microseconds; 3 s is 3,000,000 and fits an int.
            if (pa_mainloop_prepare(m_loop, static_cast<int>(left.count())) < 0 ||
                pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }
    bool finish(pa_operation* operation) {
        if (!operation) return false;
        const bool answered = runUntil([this] { return m_done; });
        // Cancelling keeps a late answer from calling back into the query after the wait was given
        // up.
        if (!answered) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return answered;
    }

    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_done = false;
    std::string m_text;
    std::vector<SoundInput>* m_found = nullptr;
};

// ALSA's named capture devices, as `arecord -L` lists them; "default" is the default.
std::vector<SoundInput> alsaInputs() {
    const QuietAlsaErrors quiet;
    std::vector<SoundInput> found;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0) return found;
    for (void** hint = hints; *hint; ++hint) {
        auto take = [hint](const char* what) {
            // The library allocates each value with malloc and gives null for a missing one, which
            // becomes an empty string here.
            std::unique_ptr<char, decltype(&std::free)> value(snd_device_name_get_hint(*hint, what),
                                                              &std::free);
            return value ? std::string(value.get()) : std::string();
        };
        const std::string name = take("NAME"), ioid = take("IOID");
        if (name.empty() || ioid == "Output") continue; // no IOID: both ways
        std::string description = take("DESC");
        std::replace(description.begin(), description.end(), '\n', ' ');
        found.push_back({name, description, name == "default"});
    }
    snd_device_name_free_hint(hints);
    return found;
}

} // namespace

bool inputsAreAlsaDevices() {
    return alsaAsked();
}

SoundInputList listSoundInputs() {
    SoundInputList list;
    if (alsaAsked()) {
        list.reached = true;
        list.alsa = true;
        list.inputs = alsaInputs();
        return list;
    }
    ServerQuery query;
    list.reached = query.connect() && query.sources(list.inputs);
    // A list query that timed out midway may have left some sources behind; an unreached server
    // reports none.
    if (!list.reached) list.inputs.clear();
    return list;
}

InputCheck checkSoundInput(const std::string& name) {
    // ALSA is asked about the device itself, so a name the hints do not list can still be Known.
    if (alsaAsked()) return alsaCaptureDeviceOpens(name) ? InputCheck::Known : InputCheck::Unknown;
    const SoundInputList list = listSoundInputs();
    // Tested before the search, as the empty list would otherwise give Unknown.
    if (!list.reached) return InputCheck::NoServer;
    const bool known = std::any_of(list.inputs.begin(), list.inputs.end(),
                                   [&](const SoundInput& input) { return input.name == name; });
    return known ? InputCheck::Known : InputCheck::Unknown;
}

} // namespace kvel
