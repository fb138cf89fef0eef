// Loudspeaker output: 16-bit PCM played through DirectSound 8 on the render
// endpoint chosen by friendly name. One looping secondary buffer serves as a
// ring of equal cells; each written block fills the next cell, playback
// starts once enough cells are queued ahead of the write cursor and stops
// when the queue runs dry. In streaming mode every cell written is also the
// echo canceller's far-end reference.
#pragma once

#include "api/orvane.h"
#include "device/audio/speex_processor.h"
#include "device/common/lock_object.h"
#include "winport/audio/dsound.h"
#include "winport/audio/mmdevice.h"

class CAudioRender : public CLockObject {
public:
    // mode 1: streaming, a ring of 6 cells that starts at 3 queued; any other
    // mode: one cell that starts at once. processor may be null.
    CAudioRender(int channels, int bitsPerSample, int samplesPerSec, int cellBytes, BYTE mode,
                 CSpeexProcessor* processor);
    ~CAudioRender() override;

    // These act on the module-wide instance g_AudioRender (this object while
    // none is installed).
    int SetDeviceSource(const DeviceSource* speaker);
    // *block points at one cell of PCM; the caller's memory is read once.
    int WriteSound(const short** block);
    int Play();
    int GetSoundVolume(int* percent);
    int SetSoundVolume(int percent);
    int GetBufferCount(int* queued, int* capacity);

    // These act on this object.
    HRESULT Stop();
    void Close();
    int CheckSoundBuffer();
    int GetQueuedCells();
    HRESULT PlayWithVolume(LONG attenuation);
    bool HasEchoCanceller() const { return m_pSpeexProcessor != nullptr; }
    int CellBytes() const { return m_cellBytes; }

    // Hundredths of a decibel for a volume in percent.
    static LONG VolumeToAttenuation(int percent);

private:
    // The device and its buffer, so a working output can be put aside while
    // another loudspeaker is tried.
    struct Output {
        IDirectSound8* directSound;
        IDirectSoundBuffer* soundBuffer;
        WAVEFORMATEX* waveFormat;
        bool initialized;
        int32_t writeIndex;
        int32_t playing;
    };
    // Moves the current output out (the members become empty) or back in.
    Output TakeOutput();
    void PutOutput(const Output& output);
    int OpenDevice(const wchar_t* name);

    CAudioRender* Instance();
    int Initialize();
    bool GetAudioDeviceProp(const PROPERTYKEY& key, IMMDeviceCollection* endpoints, UINT index, wchar_t* out);
    HRESULT OpenMatchingEndpoint(const wchar_t* name);
    HRESULT FillBufferWithSound(IDirectSoundBuffer* buffer);
    HRESULT Restorebuffer(IDirectSoundBuffer* buffer, bool* restored);
    HRESULT SetPCMFormat(int channels, int bitsPerSample, int samplesPerSec, WAVEFORMATEX** out);

    IDirectSound8* m_pDirectSound = nullptr;
    IDirectSoundBuffer* m_pSoundBuffer = nullptr;
    WAVEFORMATEX* m_pWaveFormat = nullptr;
    int32_t m_channels;
    int32_t m_bitsPerSample;
    int32_t m_samplesPerSec;
    int32_t m_cellBytes;
    const short* m_pPending = nullptr;
    int32_t m_volume = 100;
    bool m_initialized = false;
    int32_t m_writeIndex = 0;
    int32_t m_cellCount;
    int32_t m_startThreshold;
    int32_t m_playing = 0;
    CSpeexProcessor* m_pSpeexProcessor;
    BYTE m_mode;
};

// The one render object of the module, guarded by g_AudioRenderLock.
extern CAudioRender* g_AudioRender;
// 1 until the first start of playback in the process rewinds its buffer.
extern int32_t g_FirstPlay;
