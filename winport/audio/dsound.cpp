#include "winport/audio/dsound.h"

#include "winport/audio/buffer_core.h"
#include "winport/audio/pulse_buffer.h"

#include "winport/sim/faults.h"
#include "winport/sim/speaker_output.h"
#include "winport/sim/world.h"
#include "winport/audio/endpoints.h"
#include "winport/audio/mmdevice.h"
#include "winport/user.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using winport::Step;
using winport::sim::SpeakerOutput;

// A buffer on a simulated loudspeaker. The loudspeaker's output holds it
// weakly and asks it to play up to the present whenever the output is read.
class SimBufferCore : public winport::BufferCore, public winport::sim::PlaybackSource {
public:
    // driftPpm: how much faster than the clock the loudspeaker plays.
    SimBufferCore(std::shared_ptr<SpeakerOutput> output, const WAVEFORMATEX& format, DWORD bytes, DWORD flags,
                  double driftPpm)
        : BufferCore(format, bytes, flags),
          output_(std::move(output)),
          play_rate_(format.nSamplesPerSec * (1.0 + driftPpm * 1e-6)) {}

    void PlayUpToNow() override {
        Guard guard(*this);
        Advance();
    }

    void Lose(int failedRestores) override {
        Guard guard(*this);
        LoseLocked(failedRestores);
    }

protected:
    DWORD PlayCursor() override { return position_; }

    DWORD WriteCursor() override {
        if (!playing_) return position_;
        // The bytes between the cursors are already on their way to the loudspeaker.
        DWORD lead = DWORD(winport::sim::kSpeakerLatencyMs * Rate() / 1000) * format_.nBlockAlign;
        return DWORD((uint64_t(position_) + lead) % data_.size());
    }

    void Started() override { Anchor(); }
    void Stopped() override {}
    void Moved() override { Anchor(); }

    // Plays every frame whose time has come since the last call: the bytes
    // under the play cursor go to the loudspeaker, scaled by the volume.
    void Advance() override {
        if (!playing_) return;
        int64_t now = winport::sim::ClockNanoseconds();
        if (now < anchor_ns_) Anchor();  // the clock was replaced
        int64_t due = int64_t(double(now - anchor_ns_) * play_rate_ / 1e9);
        int64_t frames = due - frames_since_anchor_;
        if (frames <= 0) return;
        int64_t startNs = anchor_ns_ + int64_t(double(frames_since_anchor_) * 1e9 / play_rate_);
        frames_since_anchor_ = due;
        const size_t block = format_.nBlockAlign;
        const size_t bufferFrames = data_.size() / block;
        const double gain = std::pow(10.0, volume_ / 2000.0);
        played_.clear();
        size_t frame = position_ / block;
        for (int64_t i = 0; i < frames; ++i) {
            const int16_t* in = reinterpret_cast<const int16_t*>(data_.data() + frame * block);
            for (int c = 0; c < format_.nChannels; ++c) {
                int16_t sample;
                std::memcpy(&sample, in + c, sizeof(sample));
                played_.push_back(int16_t(std::lround(sample * gain)));
            }
            if (++frame == bufferFrames) {
                frame = 0;
                if (!looping_) {
                    playing_ = false;
                    break;
                }
            }
        }
        position_ = DWORD(frame * block);
        output_->Emit({format_.nChannels, Rate()}, played_.data(), played_.size() / format_.nChannels, startNs,
                      play_rate_);
    }

private:
    int Rate() const { return int(format_.nSamplesPerSec); }

    void Anchor() {
        anchor_ns_ = winport::sim::ClockNanoseconds();
        frames_since_anchor_ = 0;
    }

    const std::shared_ptr<SpeakerOutput> output_;
    const double play_rate_;  // frames per second of the clock
    std::vector<int16_t> played_;
    int64_t anchor_ns_ = 0;
    int64_t frames_since_anchor_ = 0;
};

class SoundBuffer : public IDirectSoundBuffer, public winport::UnknownImpl {
public:
    explicit SoundBuffer(std::shared_ptr<winport::BufferCore> core) : core_(std::move(core)) {}
    WINPORT_IUNKNOWN

    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
        return Step("IDirectSoundBuffer::GetCurrentPosition", [&] { return core_->GetCurrentPosition(play, write); });
    }
    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, DWORD* written) override {
        return core_->GetFormat(format, size, written);
    }
    HRESULT GetVolume(LONG* volume) override {
        return Step("IDirectSoundBuffer::GetVolume", [&] { return core_->GetVolume(volume); });
    }
    HRESULT GetStatus(DWORD* status) override {
        return Step("IDirectSoundBuffer::GetStatus", [&] { return core_->GetStatus(status); });
    }
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* first, DWORD* firstBytes, LPVOID* second, DWORD* secondBytes,
                 DWORD flags) override {
        return Step("IDirectSoundBuffer::Lock",
                    [&] { return core_->Lock(offset, bytes, first, firstBytes, second, secondBytes, flags); });
    }
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override {
        return Step("IDirectSoundBuffer::Play", [&] { return core_->Play(reserved, priority, flags); });
    }
    HRESULT SetCurrentPosition(DWORD position) override {
        return Step("IDirectSoundBuffer::SetCurrentPosition", [&] { return core_->SetCurrentPosition(position); });
    }
    HRESULT SetVolume(LONG volume) override {
        return Step("IDirectSoundBuffer::SetVolume", [&] { return core_->SetVolume(volume); });
    }
    HRESULT Stop() override {
        return Step("IDirectSoundBuffer::Stop", [&] { return core_->Stop(); });
    }
    HRESULT Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) override {
        return Step("IDirectSoundBuffer::Unlock", [&] { return core_->Unlock(first, firstBytes, second, secondBytes); });
    }
    HRESULT Restore() override {
        return Step("IDirectSoundBuffer::Restore", [&] { return core_->Restore(); });
    }

protected:
    void* GetInterface(REFIID iid) override {
        if (iid == IID_IUnknown) return static_cast<IDirectSoundBuffer*>(this);
        return winport::OfferInterface<IDirectSoundBuffer>(this, iid);
    }
    // Released, the buffer stops playing on the loudspeaker.
    void OnFinalRelease() override { core_->Stop(); }

private:
    const std::shared_ptr<winport::BufferCore> core_;
};

double DriftOf(const std::wstring& loudspeaker) {
    for (const winport::sim::Loudspeaker& speaker : winport::sim::GetWorld().loudspeakers)
        if (speaker.endpointName == loudspeaker) return speaker.driftPpm;
    return 0.0;
}

bool IsPlayableFormat(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 && (f.nChannels == 1 || f.nChannels == 2) &&
           f.nSamplesPerSec >= 100 && f.nSamplesPerSec <= 200000 && f.nBlockAlign == f.nChannels * 2 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

class DirectSoundDevice : public IDirectSound8, public winport::UnknownImpl {
public:
    explicit DirectSoundDevice(winport::AudioEndpointInfo endpoint) : endpoint_(std::move(endpoint)) {}
    WINPORT_IUNKNOWN

    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer) override {
        return Step("IDirectSound8::CreateSoundBuffer", [&]() -> HRESULT {
            if (!buffer || !description) return DSERR_INVALIDPARAM;
            *buffer = nullptr;
            if (outer) return DSERR_NOAGGREGATION;
            if (level_.load() == 0) return DSERR_PRIOLEVELNEEDED;
            const DSBUFFERDESC& d = *description;
            if (d.dwSize != sizeof(DSBUFFERDESC) || (d.dwFlags & DSBCAPS_PRIMARYBUFFER) || !d.lpwfxFormat)
                return DSERR_INVALIDPARAM;
            if (!IsPlayableFormat(*d.lpwfxFormat)) return DSERR_BADFORMAT;
            if (d.dwBufferBytes < DSBSIZE_MIN || d.dwBufferBytes > DSBSIZE_MAX ||
                d.dwBufferBytes % d.lpwfxFormat->nBlockAlign != 0)
                return DSERR_INVALIDPARAM;
            if (!endpoint_.systemName.empty()) {
                auto core = winport::MakePulseBuffer(endpoint_.systemName, *d.lpwfxFormat, d.dwBufferBytes, d.dwFlags);
                if (!core) return DSERR_NODRIVER;  // the sink or the server is gone
                *buffer = new SoundBuffer(std::move(core));
                return DS_OK;
            }
            auto output = winport::sim::SpeakerOutputOf(endpoint_.name);
            auto core = std::make_shared<SimBufferCore>(output, *d.lpwfxFormat, d.dwBufferBytes, d.dwFlags,
                                                        DriftOf(endpoint_.name));
            output->Attach(core);
            *buffer = new SoundBuffer(core);
            return DS_OK;
        });
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
        return Step("IDirectSound8::SetCooperativeLevel", [&]() -> HRESULT {
            if (!IsWindow(window) || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
            level_ = level;
            return DS_OK;
        });
    }

protected:
    void* GetInterface(REFIID iid) override {
        if (iid == IID_IUnknown) return static_cast<IDirectSound8*>(this);
        return winport::OfferInterface<IDirectSound8>(this, iid);
    }

private:
    const winport::AudioEndpointInfo endpoint_;
    std::atomic<DWORD> level_{0};
};

}  // namespace

HRESULT DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* directSound, LPUNKNOWN outer) {
    return Step("DirectSoundCreate8", [&]() -> HRESULT {
        if (!directSound) return DSERR_INVALIDPARAM;
        *directSound = nullptr;
        if (outer) return DSERR_NOAGGREGATION;
        bool byDefault = !device || *device == GUID_NULL || *device == DSDEVID_DefaultPlayback;
        for (const winport::AudioEndpointInfo& endpoint : winport::ListAudioEndpoints(eRender)) {
            if (endpoint.state != DEVICE_STATE_ACTIVE) continue;
            CLSID id;
            if (byDefault || (SUCCEEDED(CLSIDFromString(endpoint.guidText.c_str(), &id)) && id == *device)) {
                *directSound = new DirectSoundDevice(endpoint);
                return DS_OK;
            }
        }
        return DSERR_NODRIVER;
    });
}
