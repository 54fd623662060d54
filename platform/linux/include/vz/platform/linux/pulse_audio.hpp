#pragma once
// Audio capture over a PulseAudio server (or PipeWire's pulse server), found the way every
// PulseAudio client finds it: PULSE_SERVER, then the per-user socket.
#include <memory>
#include <string>

#include "vz/platform/audio.hpp"

namespace vz::platform {

// Connects only when a device is asked for: each device, and the streams built on it, share one
// connection of their own, which ends with the last of them.
std::shared_ptr<AudioSystem> make_pulse_audio_system(std::string application_name);

}  // namespace vz::platform
