#include "device/render/audio_render.h"

#include "device/common/scoped_com.h"
#include "platform/log.h"
#include "winport/user.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

CAudioRender* g_AudioRender = nullptr;
int32_t g_FirstPlay = 1;

namespace {

constexpr HRESULT RPC_E_OUT_OF_RESOURCES = (HRESULT)0x80010101u;
constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = (HRESULT)0x8007007Au;
constexpr int kReportedCapacity = 6;
constexpr int kOverflowCells = 5;
constexpr size_t kNameCompareChars = 256;
// An endpoint property is read into 256 bytes of two-byte characters.
constexpr size_t kPropChars = 128;
// Restore rounds before a buffer that stays lost is given up on.
constexpr int kRestoreRounds = 50;

unsigned Hex(HRESULT hr) { return static_cast<unsigned>(hr); }

// Queue diagnostics go to the debug output, each text followed by its own newline.
void DebugLine(const char* text) {
    char line[257];
    std::snprintf(line, sizeof(line), "%s", text);
    OutputDebugStringA(line);
    OutputDebugStringA("\n");
}

template <class I>
void ReleaseAndClear(I*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

}  // namespace

CAudioRender::CAudioRender(int channels, int bitsPerSample, int samplesPerSec, int cellBytes, BYTE mode,
                           CSpeexProcessor* processor)
    : m_channels(channels),
      m_bitsPerSample(bitsPerSample),
      m_samplesPerSec(samplesPerSec),
      m_cellBytes(cellBytes),
      m_cellCount(mode == 1 ? 6 : 1),
      m_startThreshold(mode == 1 ? 3 : 0),
      m_pSpeexProcessor(processor),
      m_mode(mode) {}

// A device opened by a set-up that failed half-way is released as well.
CAudioRender::~CAudioRender() {
    Close();
    m_pPending = nullptr;
}

CAudioRender* CAudioRender::Instance() { return g_AudioRender ? g_AudioRender : this; }

LONG CAudioRender::VolumeToAttenuation(int percent) {
    if (percent >= 100) return DSBVOLUME_MAX;
    if (percent <= 0) return DSBVOLUME_MIN;
    return static_cast<LONG>(std::log10(percent / 100.0) * 33.2 * 100);
}

// ---- opening the loudspeaker ----------------------------------------------------

bool CAudioRender::GetAudioDeviceProp(const PROPERTYKEY& key, IMMDeviceCollection* endpoints, UINT index,
                                      wchar_t* out) {
    IMMDevice* device = nullptr;
    HRESULT hr = endpoints->Item(index, &device);
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioRender(%d)]DeviceCollection->Item error(%08X)", 284, Hex(hr));
        return false;
    }
    IPropertyStore* store = nullptr;
    hr = device->OpenPropertyStore(STGM_READ, &store);
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioRender(%d)]device->OpenPropertyStore error(%08X)", 291, Hex(hr));
        device->Release();
        return false;
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    bool ok = false;
    hr = store->GetValue(key, &value);
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioRender(%d)]propertyStore->GetValue error(%08X)", 299, Hex(hr));
    } else {
        const wchar_t* text = value.vt == VT_LPWSTR && value.pwszVal ? value.pwszVal : L"";
        int written = std::swprintf(out, kPropChars, L"%ls", text);
        ok = written >= 0;
        if (!ok) {
            // swprintf leaves nothing defined on overflow: keep the cut value terminated.
            std::wcsncpy(out, text, kPropChars - 1);
            out[kPropChars - 1] = L'\0';
            DataBaseLog_Printf("[AudioRender(%d)]StringCbPrintf error(%08X)", 305, Hex(STRSAFE_E_INSUFFICIENT_BUFFER));
        }
    }
    PropVariantClear(&value);
    store->Release();
    device->Release();
    return ok;
}

// Creates the DirectSound device of the render endpoint whose friendly name is
// `name`; S_OK, or E_FAIL after logging why.
HRESULT CAudioRender::OpenMatchingEndpoint(const wchar_t* name) {
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                                  reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioRender(%d)]CoCreateInstance error(%08X)", 352, Hex(hr));
        return hr;
    }
    IMMDeviceCollection* endpoints = nullptr;
    hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &endpoints);
    enumerator->Release();
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioRender(%d)]EnumAudioEndpoints error(%08X)", 358, Hex(hr));
        return hr;
    }
    UINT count = 0;
    hr = endpoints->GetCount(&count);
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioRender(%d)]GetCount error(%08X)", 364, Hex(hr));
        endpoints->Release();
        return hr;
    }
    hr = E_FAIL;
    bool matched = false;
    for (UINT i = 0; i < count && !matched; ++i) {
        wchar_t friendly[kPropChars];
        if (!GetAudioDeviceProp(PKEY_Device_FriendlyName, endpoints, i, friendly)) {
            DataBaseLog_Printf("[AudioRender(%d)]GetAudioDeviceProp error(%08X)", 371, 0u);
            endpoints->Release();
            return E_FAIL;
        }
        if (std::wcsncmp(friendly, name, kNameCompareChars) != 0) continue;
        matched = true;
        wchar_t guidText[kPropChars];
        if (!GetAudioDeviceProp(PKEY_AudioEndpoint_GUID, endpoints, i, guidText)) {
            DataBaseLog_Printf("[AudioRender(%d)]GetAudioDeviceProp error(%08X)", 378, 0u);
            endpoints->Release();
            return E_FAIL;
        }
        // An id that does not parse names no device: it must not fall back to the default one.
        GUID device = GUID_NULL;
        HRESULT parsed = CLSIDFromString(guidText, &device);
        HRESULT created = FAILED(parsed) ? parsed : DirectSoundCreate8(&device, &m_pDirectSound, nullptr);
        if (FAILED(created)) {
            DataBaseLog_Printf("[AudioRender(%d)]DirectSoundCreate8 error(%08X)", 385, Hex(created));
            endpoints->Release();
            return E_FAIL;
        }
        hr = S_OK;
    }
    endpoints->Release();
    if (!m_pDirectSound) {
        DataBaseLog_Printf("[AudioRender(%d)]Device not found.", 392);
        return E_FAIL;
    }
    return hr;
}

int CAudioRender::SetDeviceSource(const DeviceSource* speaker) {
    if (this != Instance()) return Instance()->SetDeviceSource(speaker);
    if (!speaker) {
        DataBaseLog_Printf("[AudioRender(%d)]argument error", 319);
        return 1;
    }
    if (speaker->index < 0) {
        DataBaseLog_Printf("[AudioRender(%d)]param error", 324);
        return 1;
    }
    if (!speaker->name) {
        DataBaseLog_Printf("[AudioRender(%d)]param error", 329);
        return 1;
    }
    // The working output plays on until the new loudspeaker is open: a
    // refused choice leaves the sound where it was.
    ScopedComInit com;
    Output working = TakeOutput();
    int result = OpenDevice(speaker->name);
    Output opened = TakeOutput();
    // The output left over, or what a set-up that failed half-way opened, is closed.
    PutOutput(result == 0 ? working : opened);
    Close();
    PutOutput(result == 0 ? opened : working);
    // The canceller's reference follows what this buffer plays.
    if (result == 0 && m_pSpeexProcessor && m_pSoundBuffer && m_pWaveFormat)
        m_pSpeexProcessor->AttachPlayback(m_pSoundBuffer, *m_pWaveFormat, DWORD(m_cellCount * m_cellBytes));
    return result;
}

int CAudioRender::OpenDevice(const wchar_t* name) {
    HRESULT hr = OpenMatchingEndpoint(name);
    if (FAILED(hr)) return hr;
    int result = Initialize();
    if (result != 0) {
        DataBaseLog_Printf("[AudioRender(%d)]Initialize error(%08X)", 397, Hex(result));
        return result;
    }
    m_initialized = true;
    return 0;
}

CAudioRender::Output CAudioRender::TakeOutput() {
    Output output{m_pDirectSound, m_pSoundBuffer, m_pWaveFormat, m_initialized, m_writeIndex, m_playing};
    PutOutput(Output{});
    return output;
}

void CAudioRender::PutOutput(const Output& output) {
    m_pDirectSound = output.directSound;
    m_pSoundBuffer = output.soundBuffer;
    m_pWaveFormat = output.waveFormat;
    m_initialized = output.initialized;
    m_writeIndex = output.writeIndex;
    m_playing = output.playing;
}

HRESULT CAudioRender::SetPCMFormat(int channels, int bitsPerSample, int samplesPerSec, WAVEFORMATEX** out) {
    if (!out) {
        DataBaseLog_Printf("[AudioRender(%d)]argument error", 887);
        return 1;
    }
    auto* format = static_cast<WAVEFORMATEX*>(std::malloc(sizeof(WAVEFORMATEX)));
    if (!format) {
        DataBaseLog_Printf("[AudioRender(%d)]malloc error", 894);
        return RPC_E_OUT_OF_RESOURCES;
    }
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = WORD(channels);
    format->nSamplesPerSec = DWORD(samplesPerSec);
    format->wBitsPerSample = WORD(bitsPerSample);
    format->nBlockAlign = WORD(bitsPerSample / 8 * channels);
    format->nAvgBytesPerSec = DWORD(format->nBlockAlign) * DWORD(samplesPerSec);
    format->cbSize = 0;
    *out = format;
    return 0;
}

int CAudioRender::Initialize() {
    HWND desktop = GetDesktopWindow();
    if (!desktop) {
        DataBaseLog_Printf("[AudioRender(%d)]GetDesktopWindow error", 137);
        return 1;
    }
    HRESULT hr = m_pDirectSound->SetCooperativeLevel(desktop, DSSCL_PRIORITY);
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioRender(%d)]SetCooperativeLevel error(%08X)", 144, Hex(hr));
        return hr;
    }
    hr = SetPCMFormat(m_channels, m_bitsPerSample, m_samplesPerSec, &m_pWaveFormat);
    if (hr != 0) {
        DataBaseLog_Printf("[AudioRender(%d)]SetPCMFormat error(%08X)", 151, Hex(hr));
        std::free(m_pWaveFormat);
        m_pWaveFormat = nullptr;
        return hr;
    }
    DSBUFFERDESC description{};
    description.dwSize = sizeof(DSBUFFERDESC);
    description.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME;
    description.dwBufferBytes = DWORD(m_cellCount) * DWORD(m_cellBytes);
    description.dwReserved = 0;
    description.lpwfxFormat = m_pWaveFormat;
    description.guid3DAlgorithm = GUID_NULL;
    m_pPending = nullptr;
    hr = m_pDirectSound->CreateSoundBuffer(&description, &m_pSoundBuffer, nullptr);
    if (hr != DS_OK) {
        DataBaseLog_Printf("[AudioRender(%d)]CreateSoundBuffer error(%08X)", 180, Hex(hr));
        if (hr != DS_NO_VIRTUALIZATION) {
            std::free(m_pWaveFormat);
            m_pWaveFormat = nullptr;
            ReleaseAndClear(m_pSoundBuffer);
            ReleaseAndClear(m_pDirectSound);
            return 1;
        }
    }
    m_initialized = true;
    return 0;
}

// ---- cells ----------------------------------------------------------------------------

int CAudioRender::GetQueuedCells() {
    if (!m_pSoundBuffer) return m_writeIndex;
    DWORD play = 0, write = 0;
    if (FAILED(m_pSoundBuffer->GetCurrentPosition(&play, &write))) {
        DebugLine("GetCurrentPosition failed");
        return 1;
    }
    int cursorCell = int(write / DWORD(m_cellBytes));
    int queued = m_writeIndex - cursorCell;
    if (cursorCell > m_writeIndex) queued += m_cellCount;
    return queued;
}

int CAudioRender::CheckSoundBuffer() {
    if (!m_initialized) return 0;
    int queued = GetQueuedCells();
    if (m_playing) {
        if (queued <= 1) {
            DebugLine("CheckSoundBuffer [buffer underflow] Stop");
            Stop();
        } else if (queued == kOverflowCells) {
            DebugLine("CheckSoundBuffer [buffer overflow]");
        }
    }
    return queued;
}

HRESULT CAudioRender::Restorebuffer(IDirectSoundBuffer* buffer, bool* restored) {
    *restored = false;
    DWORD status = 0;
    if (buffer->GetStatus(&status) == DSERR_BUFFERLOST) status |= DSBSTATUS_BUFFERLOST;
    if (!(status & DSBSTATUS_BUFFERLOST)) return S_OK;
    HRESULT hr = DSERR_BUFFERLOST;
    for (int round = 0; round < kRestoreRounds && hr == DSERR_BUFFERLOST; ++round) {
        if (buffer->Restore() == DSERR_BUFFERLOST) Sleep(10);
        hr = buffer->Restore();
    }
    // A buffer that stays lost is reported by the next step that uses it.
    if (hr == DSERR_BUFFERLOST) return hr;
    *restored = true;
    // Losing the buffer stopped it: the start rule applies again.
    m_playing = 0;
    return S_OK;
}

HRESULT CAudioRender::FillBufferWithSound(IDirectSoundBuffer* buffer) {
    if (!m_pDirectSound) {
        DataBaseLog_Printf("[AudioRender(%d)]argument error", 813);
        return CO_E_NOTINITIALIZED;
    }
    if (!buffer) {
        DataBaseLog_Printf("[AudioRender(%d)]argument error", 818);
        return CO_E_NOTINITIALIZED;
    }
    bool restored = false;
    Restorebuffer(buffer, &restored);
    if (m_playing && CheckSoundBuffer() == 1) DebugLine("FillBufferWithSound !?\n");
    // One cell always stays free: writing it would overwrite the cell under
    // the cursors and make the full ring read as empty. The block is dropped;
    // the overflow line has said so.
    if (m_cellCount > 1 && GetQueuedCells() >= m_cellCount - 1) return S_FALSE;
    LPVOID first = nullptr, second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    HRESULT hr = buffer->Lock(DWORD(m_writeIndex * m_cellBytes), DWORD(m_cellBytes), &first, &firstBytes, &second,
                              &secondBytes, 0);
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioRender(%d)]Lock error(%08X)", 839, Hex(hr));
        return hr;
    }
    if (!m_pPending) {
        buffer->Unlock(first, 0, second, 0);
        return CO_E_NOTINITIALIZED;
    }
    if (m_pSpeexProcessor)
        m_pSpeexProcessor->PutPlayback(first, m_pPending, int(firstBytes), m_samplesPerSec,
                                       DWORD(m_writeIndex * m_cellBytes));
    else if (firstBytes > 0)
        std::memcpy(first, m_pPending, firstBytes);
    if (++m_writeIndex == m_cellCount) m_writeIndex = 0;
    hr = buffer->Unlock(first, firstBytes, second, 0);
    if (FAILED(hr)) DataBaseLog_Printf("[AudioRender(%d)]Unlock error(%08X)", 875, Hex(hr));
    return hr;
}

int CAudioRender::WriteSound(const short** block) {
    if (this != Instance()) return Instance()->WriteSound(block);
    if (!block || !m_initialized) return 1;
    m_pPending = *block;
    HRESULT hr = FillBufferWithSound(m_pSoundBuffer);
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioRender(%d)]FillBufferWithSound error(%08X)", 437, Hex(hr));
        return hr;
    }
    return 0;
}

// ---- playing --------------------------------------------------------------------------

HRESULT CAudioRender::PlayWithVolume(LONG attenuation) {
    if (!m_pSoundBuffer) return 1;
    bool restored = false;
    Restorebuffer(m_pSoundBuffer, &restored);
    HRESULT hr;
    if (restored) {
        hr = FillBufferWithSound(m_pSoundBuffer);
        if (FAILED(hr)) {
            DataBaseLog_Printf("[AudioRender(%d)]FillBufferWithSound error(%08X)", 720, Hex(hr));
            return hr;
        }
    }
    hr = m_pSoundBuffer->SetVolume(attenuation);
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioRender(%d)]SetVolume error(%08X)", 727, Hex(hr));
        return hr;
    }
    if (!m_playing && GetQueuedCells() >= m_startThreshold) {
        if (g_FirstPlay) {
            hr = m_pSoundBuffer->SetCurrentPosition(0);
            if (FAILED(hr)) {
                DataBaseLog_Printf("[AudioRender(%d)]SetCurrenPosition error(%08X)", 745, Hex(hr));
                return hr;
            }
            g_FirstPlay = 0;
        }
        // The reference starts from the cursor where play starts.
        if (m_pSpeexProcessor) m_pSpeexProcessor->FollowPlayback();
        hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
        if (FAILED(hr)) {
            DataBaseLog_Printf("[AudioRender(%d)]Play error(%08X)", 753, Hex(hr));
            return hr;
        }
        m_playing = 1;
    }
    return 0;
}

int CAudioRender::Play() {
    if (this != Instance()) return Instance()->Play();
    HRESULT hr = PlayWithVolume(VolumeToAttenuation(m_volume));
    if (hr < 0) DataBaseLog_Printf("[DevCtrl] CAudioRender[L.%d] Play failed. [0x%08x]", 458, Hex(hr));
    return hr;
}

HRESULT CAudioRender::Stop() {
    HRESULT hr = 0;
    if (m_playing && m_pSoundBuffer) {
        hr = m_pSoundBuffer->Stop();
        if (FAILED(hr)) DataBaseLog_Printf("[DevCtrl] CAudioRender[L.%d] Stop failed. [0x%08x]", 470, Hex(hr));
    }
    m_playing = 0;
    return hr;
}

void CAudioRender::Close() {
    Stop();
    std::free(m_pWaveFormat);
    m_pWaveFormat = nullptr;
    ReleaseAndClear(m_pSoundBuffer);
    ReleaseAndClear(m_pDirectSound);
    m_initialized = false;
}

// ---- volume and queue -----------------------------------------------------------------

int CAudioRender::GetSoundVolume(int* percent) {
    if (this != Instance()) return Instance()->GetSoundVolume(percent);
    if (!percent) {
        DataBaseLog_Printf("[AudioRender(%d)]argument error", 482);
        return 1;
    }
    *percent = m_volume;
    return 0;
}

int CAudioRender::SetSoundVolume(int percent) {
    if (this != Instance()) return Instance()->SetSoundVolume(percent);
    if (percent < 0 || percent > 100) {
        DataBaseLog_Printf("[AudioRender(%d)]argument error(%d)", 492, percent);
        return 1;
    }
    if (!m_pSoundBuffer) return 1;
    HRESULT hr = m_pSoundBuffer->SetVolume(VolumeToAttenuation(percent));
    if (FAILED(hr)) {
        DataBaseLog_Printf("[DevCtrl] CAudioRender[L.%d] SetVolume failed. [0x%08x]", 509, Hex(hr));
        return hr;
    }
    m_volume = percent;
    return 0;
}

int CAudioRender::GetBufferCount(int* queued, int* capacity) {
    if (this != Instance()) return Instance()->GetBufferCount(queued, capacity);
    if (!queued || !capacity) return 1;
    *queued = GetQueuedCells();
    *capacity = kReportedCapacity;
    return 0;
}
