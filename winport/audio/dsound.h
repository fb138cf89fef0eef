// DirectSound 8 over the simulated loudspeakers: a device per render
// endpoint, a cooperative level, and secondary buffers of 16-bit PCM whose
// play and write cursors advance with the winport clock while playing and
// stand still while stopped. What passes the play cursor is what the
// loudspeaker plays (winport/sim/speaker_output.h). In the system device
// world a buffer plays into its PulseAudio sink, and its cursors move with
// what the server has taken and played (winport/audio/pulse_buffer.h).
//
// Memory handed out by Lock is the buffer's own only after Unlock: bytes are
// committed there, so a cursor passing a locked region plays what was in it
// before the lock.
#pragma once

#include "winport/com.h"
#include "winport/dshow_types.h"

typedef WAVEFORMATEX* LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;
typedef const GUID* LPCGUID;

inline constexpr HRESULT DS_OK = S_OK;
// Success: the buffer was made, without the 3D algorithm asked for.
inline constexpr HRESULT DS_NO_VIRTUALIZATION = (HRESULT)0x0878000Au;
inline constexpr HRESULT DSERR_ALLOCATED = (HRESULT)0x8878000Au;
inline constexpr HRESULT DSERR_CONTROLUNAVAIL = (HRESULT)0x8878001Eu;
inline constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
inline constexpr HRESULT DSERR_INVALIDCALL = (HRESULT)0x88780032u;
inline constexpr HRESULT DSERR_PRIOLEVELNEEDED = (HRESULT)0x88780046u;
inline constexpr HRESULT DSERR_BADFORMAT = (HRESULT)0x88780064u;
inline constexpr HRESULT DSERR_NODRIVER = (HRESULT)0x88780078u;
inline constexpr HRESULT DSERR_BUFFERLOST = (HRESULT)0x88780096u;
inline constexpr HRESULT DSERR_NOAGGREGATION = (HRESULT)0x80040110u;
inline constexpr HRESULT DSERR_UNINITIALIZED = (HRESULT)0x887800AAu;

inline constexpr DWORD DSSCL_NORMAL = 1;
inline constexpr DWORD DSSCL_PRIORITY = 2;
inline constexpr DWORD DSSCL_EXCLUSIVE = 3;
inline constexpr DWORD DSSCL_WRITEPRIMARY = 4;

inline constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
inline constexpr DWORD DSBCAPS_STATIC = 0x00000002;
inline constexpr DWORD DSBCAPS_LOCHARDWARE = 0x00000004;
inline constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x00000008;
inline constexpr DWORD DSBCAPS_CTRL3D = 0x00000010;
inline constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x00000020;
inline constexpr DWORD DSBCAPS_CTRLPAN = 0x00000040;
inline constexpr DWORD DSBCAPS_CTRLVOLUME = 0x00000080;
inline constexpr DWORD DSBCAPS_CTRLPOSITIONNOTIFY = 0x00000100;
inline constexpr DWORD DSBCAPS_STICKYFOCUS = 0x00004000;
inline constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000;
inline constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

inline constexpr DWORD DSBPLAY_LOOPING = 0x00000001;

inline constexpr DWORD DSBSTATUS_PLAYING = 0x00000001;
inline constexpr DWORD DSBSTATUS_BUFFERLOST = 0x00000002;
inline constexpr DWORD DSBSTATUS_LOOPING = 0x00000004;

inline constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x00000001;
inline constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x00000002;

inline constexpr LONG DSBVOLUME_MIN = -10000;
inline constexpr LONG DSBVOLUME_MAX = 0;

inline constexpr DWORD DSBSIZE_MIN = 4;
inline constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    LPWAVEFORMATEX lpwfxFormat;
    GUID guid3DAlgorithm;
};
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

struct IDirectSoundBuffer : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}});
    virtual HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) = 0;
    virtual HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, DWORD* sizeWritten) = 0;
    virtual HRESULT GetVolume(LONG* volume) = 0;
    virtual HRESULT GetStatus(DWORD* status) = 0;
    // Both regions of the lock (the second when it wraps past the end); the
    // bytes count once Unlock gives them back.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* first, DWORD* firstBytes, LPVOID* second,
                         DWORD* secondBytes, DWORD flags) = 0;
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT SetCurrentPosition(DWORD position) = 0;
    // Attenuation in hundredths of a decibel, DSBVOLUME_MIN .. DSBVOLUME_MAX.
    virtual HRESULT SetVolume(LONG volume) = 0;
    virtual HRESULT Stop() = 0;
    // The written byte counts say how much of each region was filled.
    virtual HRESULT Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) = 0;
    virtual HRESULT Restore() = 0;
};
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;

struct IDirectSound8 : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}});
    virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
};
typedef IDirectSound8* LPDIRECTSOUND8;

inline constexpr GUID IID_IDirectSoundBuffer = IDirectSoundBuffer::kIID;
inline constexpr GUID IID_IDirectSound8 = IDirectSound8::kIID;

// The default playback device: a null GUID pointer, GUID_NULL or this.
inline constexpr GUID DSDEVID_DefaultPlayback = {
    0xDEF00000, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};

// Opens the active render endpoint whose endpoint GUID property is *device
// (the first active one for the default device). DSERR_NODRIVER when there
// is none.
HRESULT DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* directSound, LPUNKNOWN outer);
