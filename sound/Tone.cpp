#include "sound/Tone.h"

#include <cmath>

namespace {

class QuietHardware final : public ToneHardware {
  public:
    void systemBeep(std::int32_t, std::int32_t) override {}
};

QuietHardware quietHardware;
ToneHardware* toneHardware = &quietHardware;

} // namespace

bool SoundEnabled = true;

void SetToneHardware(ToneHardware* hardware) {
    toneHardware = hardware ? hardware : &quietHardware;
}

void PlayTone(long double Freq, long double Duration) {
    if (!SoundEnabled) return;
    const auto F = static_cast<std::int32_t>(std::llrint(Freq));
    const auto D = static_cast<std::int32_t>(std::llrint(Duration));
    toneHardware->systemBeep(F, D);
}
