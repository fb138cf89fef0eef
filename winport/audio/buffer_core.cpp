#include "winport/audio/buffer_core.h"

#include <algorithm>
#include <cstring>

namespace winport {

BufferCore::BufferCore(const WAVEFORMATEX& format, DWORD bytes, DWORD flags)
    : format_(format), flags_(flags), data_(bytes, 0) {}

void BufferCore::LoseLocked(int failedRestores) {
    Advance();
    if (playing_) {
        playing_ = false;
        Stopped();
    }
    lost_ = true;
    failed_restores_ = failedRestores;
}

HRESULT BufferCore::GetCurrentPosition(DWORD* play, DWORD* write) {
    if (!play && !write) return DSERR_INVALIDPARAM;
    Guard guard(*this);
    if (FAILED(DeviceResult())) return DeviceResult();
    Advance();
    if (play) *play = PlayCursor();
    if (write) *write = WriteCursor();
    return DS_OK;
}

HRESULT BufferCore::GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, DWORD* sizeWritten) {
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

HRESULT BufferCore::GetVolume(LONG* volume) {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    Guard guard(*this);
    *volume = volume_;
    return DS_OK;
}

HRESULT BufferCore::GetStatus(DWORD* status) {
    if (!status) return DSERR_INVALIDPARAM;
    Guard guard(*this);
    Advance();
    *status = (playing_ ? DSBSTATUS_PLAYING : 0) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0) |
              (lost_ ? DSBSTATUS_BUFFERLOST : 0);
    return DS_OK;
}

HRESULT BufferCore::Lock(DWORD offset, DWORD bytes, LPVOID* first, DWORD* firstBytes, LPVOID* second,
                         DWORD* secondBytes, DWORD flags) {
    if (!first || !firstBytes) return DSERR_INVALIDPARAM;
    Guard guard(*this);
    if (lost_) return DSERR_BUFFERLOST;
    if (FAILED(DeviceResult())) return DeviceResult();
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

HRESULT BufferCore::Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) {
    Guard guard(*this);
    if (!locked_ || first != lock_area_.data() || firstBytes > lock_head_) return DSERR_INVALIDPARAM;
    DWORD tail = DWORD(lock_area_.size()) - lock_head_;
    if (secondBytes > tail || (secondBytes > 0 && second != lock_area_.data() + lock_head_)) return DSERR_INVALIDPARAM;
    // What the cursor passed while locked played the old bytes.
    Advance();
    std::memcpy(data_.data() + lock_offset_, lock_area_.data(), firstBytes);
    if (secondBytes > 0) std::memcpy(data_.data(), lock_area_.data() + lock_head_, secondBytes);
    locked_ = false;
    return DS_OK;
}

HRESULT BufferCore::Play(DWORD reserved, DWORD, DWORD flags) {
    if (reserved != 0) return DSERR_INVALIDPARAM;
    Guard guard(*this);
    if (lost_) return DSERR_BUFFERLOST;
    if (FAILED(DeviceResult())) return DeviceResult();
    Advance();
    looping_ = (flags & DSBPLAY_LOOPING) != 0;
    if (!playing_) {
        playing_ = true;
        Started();
    }
    return DS_OK;
}

HRESULT BufferCore::SetCurrentPosition(DWORD position) {
    Guard guard(*this);
    if (lost_) return DSERR_BUFFERLOST;
    if (position >= data_.size()) return DSERR_INVALIDPARAM;
    Advance();
    position_ = position - position % format_.nBlockAlign;
    Moved();
    return DS_OK;
}

HRESULT BufferCore::SetVolume(LONG volume) {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    Guard guard(*this);
    if (FAILED(DeviceResult())) return DeviceResult();
    Advance();
    volume_ = volume;
    VolumeChanged();
    return DS_OK;
}

HRESULT BufferCore::Stop() {
    Guard guard(*this);
    Advance();
    if (playing_) {
        playing_ = false;
        Stopped();
    }
    return DS_OK;
}

HRESULT BufferCore::Restore() {
    Guard guard(*this);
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

}  // namespace winport
