#include "winport/audio/dsound.h"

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

// The state of one sound buffer. The loudspeaker's output holds it weakly and
// asks it to play up to the present whenever the output is read.
class BufferCore : public winport::sim::PlaybackSource {
public:
    BufferCore(std::shared_ptr<SpeakerOutput> output, const WAVEFORMATEX& format, DWORD bytes, DWORD flags)
        : output_(std::move(output)), format_(format), flags_(flags), data_(bytes, 0) {}

    void PlayUpToNow() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Advance();
    }

    void Lose(int failedRestores) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Advance();
        playing_ = false;
        lost_ = true;
        failed_restores_ = failedRestores;
    }

    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) {
        if (!play && !write) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(mutex_);
        Advance();
        if (play) *play = position_;
        if (write) *write = WriteCursor();
        return DS_OK;
    }

    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, DWORD* sizeWritten) {
        if (!format) {
            if (!sizeWritten) return DSERR_INVALIDPARAM;
            *sizeWritten = sizeof(WAVEFORMATEX);
            return DS_OK;
        }
        if (sizeAllocated < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
        std::memcpy(format, &format_, sizeof(WAVEFORMATEX));
        if (sizeWritten) *sizeWritten = sizeof(WAVEFORMATEX);
        return DS_OK;
    }

    HRESULT GetVolume(LONG* volume) {
        if (!volume) return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        std::lock_guard<std::mutex> lock(mutex_);
        *volume = volume_;
        return DS_OK;
    }

    HRESULT GetStatus(DWORD* status) {
        if (!status) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(mutex_);
        Advance();
        *status = (playing_ ? DSBSTATUS_PLAYING : 0) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0) |
                  (lost_ ? DSBSTATUS_BUFFERLOST : 0);
        return DS_OK;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* first, DWORD* firstBytes, LPVOID* second, DWORD* secondBytes,
                 DWORD flags) {
        if (!first || !firstBytes) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(mutex_);
        if (lost_) return DSERR_BUFFERLOST;
        if (locked_) return DSERR_INVALIDCALL;
        Advance();
        DWORD size = DWORD(data_.size());
        if (flags & DSBLOCK_FROMWRITECURSOR) offset = WriteCursor();
        if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
        if (bytes == 0 || bytes > size || offset >= size) return DSERR_INVALIDPARAM;
        DWORD head = std::min(bytes, size - offset);
        if (head < bytes && (!second || !secondBytes)) return DSERR_INVALIDPARAM;
        // The caller writes into a copy of the region, committed by Unlock.
        lock_area_.assign(data_.begin() + offset, data_.begin() + offset + head);
        lock_area_.insert(lock_area_.end(), data_.begin(), data_.begin() + (bytes - head));
        lock_offset_ = offset;
        lock_head_ = head;
        locked_ = true;
        *first = lock_area_.data();
        *firstBytes = head;
        if (second) *second = head < bytes ? lock_area_.data() + head : nullptr;
        if (secondBytes) *secondBytes = bytes - head;
        return DS_OK;
    }

    HRESULT Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!locked_ || first != lock_area_.data() || firstBytes > lock_head_) return DSERR_INVALIDPARAM;
        DWORD tail = DWORD(lock_area_.size()) - lock_head_;
        if (secondBytes > tail || (secondBytes > 0 && second != lock_area_.data() + lock_head_))
            return DSERR_INVALIDPARAM;
        // What the cursor passed while locked played the old bytes.
        Advance();
        std::memcpy(data_.data() + lock_offset_, lock_area_.data(), firstBytes);
        if (secondBytes > 0) std::memcpy(data_.data(), lock_area_.data() + lock_head_, secondBytes);
        locked_ = false;
        return DS_OK;
    }

    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) {
        if (reserved != 0) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(mutex_);
        if (lost_) return DSERR_BUFFERLOST;
        Advance();
        looping_ = (flags & DSBPLAY_LOOPING) != 0;
        if (!playing_) {
            playing_ = true;
            Anchor();
        }
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD position) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lost_) return DSERR_BUFFERLOST;
        if (position >= data_.size()) return DSERR_INVALIDPARAM;
        Advance();
        position_ = position - position % format_.nBlockAlign;
        Anchor();
        return DS_OK;
    }

    HRESULT SetVolume(LONG volume) {
        if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(mutex_);
        Advance();
        volume_ = volume;
        return DS_OK;
    }

    HRESULT Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        Advance();
        playing_ = false;
        return DS_OK;
    }

    HRESULT Restore() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!lost_) return DS_OK;
        if (failed_restores_ > 0) {
            --failed_restores_;
            return DSERR_BUFFERLOST;
        }
        // A restored buffer's memory holds nothing of what was written before.
        lost_ = false;
        std::fill(data_.begin(), data_.end(), uint8_t(0));
        return DS_OK;
    }

private:
    int Rate() const { return int(format_.nSamplesPerSec); }

    void Anchor() {
        anchor_ns_ = winport::sim::ClockNanoseconds();
        frames_since_anchor_ = 0;
    }

    DWORD WriteCursor() const {
        if (!playing_) return position_;
        // The bytes between the cursors are already on their way to the loudspeaker.
        DWORD lead = DWORD(winport::sim::kSpeakerLatencyMs * Rate() / 1000) * format_.nBlockAlign;
        return DWORD((uint64_t(position_) + lead) % data_.size());
    }

    // Plays every frame whose time has come since the last call: the bytes
    // under the play cursor go to the loudspeaker, scaled by the volume.
    void Advance() {
        if (!playing_) return;
        int64_t now = winport::sim::ClockNanoseconds();
        if (now < anchor_ns_) Anchor();  // the clock was replaced
        int64_t due = (now - anchor_ns_) * Rate() / 1000000000;
        int64_t frames = due - frames_since_anchor_;
        if (frames <= 0) return;
        int64_t startNs = anchor_ns_ + frames_since_anchor_ * 1000000000 / Rate();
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
        output_->Emit({format_.nChannels, Rate()}, played_.data(), played_.size() / format_.nChannels, startNs);
    }

    const std::shared_ptr<SpeakerOutput> output_;
    const WAVEFORMATEX format_;
    const DWORD flags_;
    std::mutex mutex_;
    std::vector<uint8_t> data_;
    std::vector<int16_t> played_;
    std::vector<uint8_t> lock_area_;
    DWORD lock_offset_ = 0;
    DWORD lock_head_ = 0;
    bool locked_ = false;
    bool playing_ = false;
    bool looping_ = false;
    bool lost_ = false;
    int failed_restores_ = 0;
    LONG volume_ = DSBVOLUME_MAX;
    DWORD position_ = 0;
    int64_t anchor_ns_ = 0;
    int64_t frames_since_anchor_ = 0;
};

class SoundBuffer : public IDirectSoundBuffer, public winport::UnknownImpl {
public:
    explicit SoundBuffer(std::shared_ptr<BufferCore> core) : core_(std::move(core)) {}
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
    const std::shared_ptr<BufferCore> core_;
};

bool IsPlayableFormat(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 && (f.nChannels == 1 || f.nChannels == 2) &&
           f.nSamplesPerSec >= 100 && f.nSamplesPerSec <= 200000 && f.nBlockAlign == f.nChannels * 2 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

class DirectSoundDevice : public IDirectSound8, public winport::UnknownImpl {
public:
    explicit DirectSoundDevice(std::wstring endpointName) : endpoint_name_(std::move(endpointName)) {}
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
            auto output = winport::sim::SpeakerOutputOf(endpoint_name_);
            auto core = std::make_shared<BufferCore>(output, *d.lpwfxFormat, d.dwBufferBytes, d.dwFlags);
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
    const std::wstring endpoint_name_;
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
                *directSound = new DirectSoundDevice(endpoint.name);
                return DS_OK;
            }
        }
        return DSERR_NODRIVER;
    });
}
