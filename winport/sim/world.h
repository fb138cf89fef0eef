// The simulated device world: the cameras, microphones and loudspeakers that
// the device enumerators find.
//
// Tests configure it from C++ (SetWorld, usually starting from DefaultWorld);
// hosts name a file in the environment variable ORVANE_DEVICES, read the
// first time the world is used (and again by ResetWorld). Without the
// variable, or when the file cannot be read, the default world holds one
// camera (YUY2 and RGB24 from 160x120 to 1280x720 at 30 fps, with frame-rate
// lists down to 5 fps), one microphone (a speech-like signal) and one
// loudspeaker.
//
// The file: one device or capability per line, '#' starts a comment, values
// with spaces go in double quotes. A file replaces the default world.
//
//   camera name="Sim Camera" path="\\?\sim#camera#0" description="Test camera"
//   format subtype=YUY2 size=1280x720 fps=30 rates=30,15,5   # of the camera above
//   format subtype=RGB24 size=640x480 interval=333333
//   format subtype=YUY2 size=768x432 fps=30 file=street.y4m   # pictures from a file
//   microphone name="Microphone (Sim Audio Device)" id={...} signal=tone frequency=440 level=0.3
//   microphone name="Line In (Sim Audio Device)" signal=wav file=voice.wav
//   speaker name="Speakers (Sim Audio Device)" id={...}
//   display size=1366x768
//   system    # the machine's own devices instead (see system_devices.h)
//
// camera: name (required), path and description (optional: left out, the
// property bag has no such property). format: subtype YUY2, RGB24, I420,
// IYUV or MJPG (Motion JPEG pictures of the pattern), size, and the rate as
// fps= or interval= (100 ns); rates= lists further rates the capability
// offers; file= names raw I420 or Y4M pictures of that size that the camera
// shows in place of the test pattern (looped; see picture_file.h). microphone: name (the endpoint's friendly
// name; the capture device is listed under its first 31 characters), id (the
// endpoint GUID text), signal silence, tone, speech or wav, frequency (tone,
// Hz), level (peak, 0..1), file (wav). speaker: name, id and drift (parts
// per million the loudspeaker plays faster than the microphones' clock,
// -1000 to 1000). display: the size
// of the display's current mode (1920x1080 when no line names one).
//
// ORVANE_DEVICES=system, or a line `system` in the file, puts the machine's
// own devices in place of the simulated ones (winport/system_devices.h).
#pragma once

#include "winport/dshow_types.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace winport::sim {

struct CameraCapability {
    GUID subtype;
    LONG width;
    LONG height;
    REFERENCE_TIME frameInterval;               // the default rate, 100 ns
    std::vector<LONGLONG> frameRateIntervals;  // IAMVideoControl::GetFrameRateList; may be empty
    std::string pictureFile = {};               // raw I420 or Y4M pictures (picture_file.h); empty: the test pattern
};

struct Camera {
    std::wstring friendlyName;
    std::wstring devicePath;   // empty: no "DevicePath" property
    std::wstring description;  // empty: no "Description" property
    std::vector<CameraCapability> capabilities;
    bool hasVideoControl = true;  // the filter offers IAMVideoControl
};

enum class Signal { Silence, Tone, Speech, WavFile };

// Mixes a further signal into each captured block before the input level is
// applied: `samples` holds `frames` frames of 16-bit PCM of `format`. This is
// where a loudspeaker's echo path joins the microphone.
using SignalMixer = std::function<void(int16_t* samples, size_t frames, const WAVEFORMATEX& format)>;

struct Microphone {
    std::wstring endpointName;  // the endpoint's friendly name
    std::wstring endpointId;    // the endpoint GUID property, as text
    Signal signal = Signal::Speech;
    double frequency = 440.0;  // tone
    double level = 0.3;        // peak of tone and speech, as a fraction of full scale
    std::string wavFile;       // looped at its own level; resampled to the pin's format
    SignalMixer mixer;         // optional
    DWORD state = 0x1;         // endpoint state, DEVICE_STATE_ACTIVE (winport/audio/mmdevice.h)
};

// A render endpoint. The render side (what is played, and the echo it
// makes) extends this record.
struct Loudspeaker {
    std::wstring endpointName;
    std::wstring endpointId;
    DWORD state = 0x1;  // endpoint state, DEVICE_STATE_ACTIVE (winport/audio/mmdevice.h)
    // How much faster than the clock (on which the microphones run) the
    // loudspeaker's crystal plays, in parts per million; negative: slower.
    double driftPpm = 0.0;
};

// The display's current mode, as EnumDisplaySettingsW reports it; the simulated
// display shows the picture of desktop_picture.h at this size.
struct Display {
    DWORD width = 1920;
    DWORD height = 1080;
    DWORD bitsPerPixel = 32;
    DWORD frequency = 60;
};

struct World {
    std::vector<Camera> cameras;
    std::vector<Microphone> microphones;
    std::vector<Loudspeaker> loudspeakers;
    Display display;
    bool system = false;  // the machine's own devices stand in for the simulated ones
};

World DefaultWorld();
// The world's `system` switch, read without copying the rest of the world.
bool UsesSystemDevices();
// A copy of the current world.
World GetWorld();
void SetWorld(World world);
// The display alone, read and changed without copying the rest of the world.
Display GetDisplay();
void SetDisplay(const Display& display);
// Back to what ORVANE_DEVICES names, or the default world.
void ResetWorld();

// Unplugs the first camera of that friendly name: the enumerators no longer
// list it, and every filter made for it loses its device (a running one posts
// EC_DEVICE_LOST and stops delivering). False when no camera has the name.
bool PullCamera(const std::wstring& friendlyName);
// Plugs a camera in (at the end of the list); filters made from now on stream.
void PlugCamera(const Camera& camera);

// A camera filter's tie to its device: true until the camera is pulled.
using CameraPresence = std::shared_ptr<const std::atomic<bool>>;
CameraPresence AttachToCamera(const Camera& camera);

// Parses the file format above; false with a message naming the line.
bool ParseWorld(const std::string& text, World* world, std::string* error);

// UTF-8 text (of a file, of a device) as a wide string.
std::wstring WidenUtf8(const std::string& utf8);

// The name under which a microphone is listed as a capture device: the
// endpoint's friendly name cut to 31 characters.
std::wstring CaptureDeviceName(const Microphone& microphone);

}  // namespace winport::sim
