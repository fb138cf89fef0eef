// The state of one DirectSound secondary buffer, whatever plays it: its
// memory, the lock of a region and its commit, play and stop, volume, loss
// and restore. What moves the cursors and where the bytes go is the
// device's: the simulated loudspeaker plays by the winport clock, a
// PulseAudio sink by what the server takes.
#pragma once

#include "winport/audio/dsound.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace winport {

class BufferCore {
public:
    BufferCore(const WAVEFORMATEX& format, DWORD bytes, DWORD flags);
    virtual ~BufferCore() = default;

    HRESULT GetCurrentPosition(DWORD* play, DWORD* write);
    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, DWORD* sizeWritten);
    HRESULT GetVolume(LONG* volume);
    HRESULT GetStatus(DWORD* status);
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* first, DWORD* firstBytes, LPVOID* second, DWORD* secondBytes,
                 DWORD flags);
    HRESULT Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes);
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags);
    HRESULT SetCurrentPosition(DWORD position);
    HRESULT SetVolume(LONG volume);
    HRESULT Stop();
    HRESULT Restore();

protected:
    // The device's part, each called with the buffer's lock held. Advance
    // plays what is due up to now; the cursors are byte offsets.
    virtual void Advance() = 0;
    virtual DWORD PlayCursor() = 0;
    virtual DWORD WriteCursor() = 0;
    virtual void Started() = 0;  // playing_ was just set
    virtual void Stopped() = 0;  // playing_ was just cleared
    virtual void Moved() = 0;    // the play cursor was set to position_
    virtual void VolumeChanged() {}
    // The device went away: every call that needs it answers this.
    virtual HRESULT DeviceResult() { return DS_OK; }
    // Taken before the buffer's lock, for a device whose own lock comes first.
    virtual void LockDevice() {}
    virtual void UnlockDevice() {}

    // Marks the buffer lost (a device change); `failedRestores` restores fail first.
    void LoseLocked(int failedRestores);

    class Guard {
    public:
        explicit Guard(BufferCore& core) : core_(core) {
            core_.LockDevice();
            core_.mutex_.lock();
        }
        ~Guard() {
            core_.mutex_.unlock();
            core_.UnlockDevice();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        BufferCore& core_;
    };

    const WAVEFORMATEX format_;
    const DWORD flags_;
    std::mutex mutex_;
    std::vector<uint8_t> data_;
    bool playing_ = false;
    bool looping_ = false;
    LONG volume_ = DSBVOLUME_MAX;
    DWORD position_ = 0;  // the play cursor where the device does not keep its own

private:
    std::vector<uint8_t> lock_area_;
    DWORD lock_offset_ = 0;
    DWORD lock_head_ = 0;
    bool locked_ = false;
    bool lost_ = false;
    int failed_restores_ = 0;
};

}  // namespace winport
