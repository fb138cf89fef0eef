// The records, identifiers and codes of the media framework: media types
// with their video, bitmap and wave headers (the platform's field widths and
// sizes), stream capabilities, allocator properties, pin and filter records.
#pragma once

#include "winport/com.h"

// ---- identifiers --------------------------------------------------------------

inline constexpr GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The RGB subtypes have a tail of their own, so FourCCSubtype cannot build them.
inline constexpr GUID MEDIASUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB32 = {0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// The four-character-code subtypes: Data1 is the code.
inline constexpr GUID FourCCSubtype(uint32_t fourcc) {
    // Data1 alone varies; the rest is the fixed tail that the major types above share, so two such
    // subtypes are equal exactly when their codes are. The characters sit low byte first:
    // 0x32595559 is stored as the bytes 59 55 59 32, which read YUY2.
    return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
inline constexpr GUID MEDIASUBTYPE_YUY2 = FourCCSubtype(0x32595559);
inline constexpr GUID MEDIASUBTYPE_I420 = FourCCSubtype(0x30323449);
// The same three-plane layout as I420 under a second code. The GUIDs compare unequal, so code that
// takes one has to test for both, as the renderer's LayoutOf does.
inline constexpr GUID MEDIASUBTYPE_IYUV = FourCCSubtype(0x56555949);
inline constexpr GUID MEDIASUBTYPE_NV12 = FourCCSubtype(0x3231564E);
inline constexpr GUID MEDIASUBTYPE_MJPG = FourCCSubtype(0x47504A4D);
inline constexpr GUID MEDIASUBTYPE_H264 = FourCCSubtype(0x34363248);
// Here Data1 is a wave format tag, not four characters: its value equals WAVE_FORMAT_PCM.
inline constexpr GUID MEDIASUBTYPE_PCM = FourCCSubtype(0x00000001);

// The formattype says what pbFormat points at: a VIDEOINFOHEADER with this one, a WAVEFORMATEX
// with the next. Check it, and cbFormat, before casting the block.
inline constexpr GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

inline constexpr GUID PIN_CATEGORY_CAPTURE = {0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PIN_CATEGORY_PREVIEW = {0xFB6C4282, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID AMPROPSETID_Pin = {0x9B00F101, 0x1567, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
// A property id has meaning only within its set, here AMPROPSETID_Pin. The value read is a
// category GUID such as PIN_CATEGORY_CAPTURE.
inline constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;

inline constexpr GUID CLSID_VideoInputDeviceCategory = {0x860BB310, 0x5D01, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr GUID CLSID_AudioInputDeviceCategory = {0x33D9A762, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr GUID CLSID_AudioRendererCategory = {0xE0F158E1, 0xCB04, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

inline constexpr GUID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID CLSID_SystemClock = {0xE436EBB1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID CLSID_CaptureGraphBuilder2 = {0xBF87B6E1, 0x8C27, 0x11D0, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
inline constexpr GUID CLSID_SystemDeviceEnum = {0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr GUID CLSID_SampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr GUID CLSID_NullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr GUID CLSID_Colour = {0x1643E180, 0x90F5, 0x11CE, {0x97, 0xD5, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID CLSID_MjpegDec = {0x301056D0, 0x6DFF, 0x11D2, {0x9E, 0xEB, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// ---- codes --------------------------------------------------------------------

inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = (HRESULT)0x80040200u;
// The failure codes have the top bit set, so the cast to the signed HRESULT makes them negative
// and FAILED() true: 0x80040204 becomes -2147220988.
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = (HRESULT)0x80040204u;
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = (HRESULT)0x80040207u;
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = (HRESULT)0x80040208u;
inline constexpr HRESULT VFW_E_NOT_CONNECTED = (HRESULT)0x80040209u;
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = (HRESULT)0x8004020Au;
inline constexpr HRESULT VFW_E_NOT_COMMITTED = (HRESULT)0x80040211u;
inline constexpr HRESULT VFW_E_SIZENOTSET = (HRESULT)0x80040212u;
inline constexpr HRESULT VFW_E_NOT_FOUND = (HRESULT)0x80040216u;
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = (HRESULT)0x80040217u;
inline constexpr HRESULT VFW_E_CANNOT_RENDER = (HRESULT)0x80040218u;
inline constexpr HRESULT VFW_E_NOT_STOPPED = (HRESULT)0x80040224u;
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = (HRESULT)0x80040225u;
inline constexpr HRESULT VFW_E_WRONG_STATE = (HRESULT)0x80040227u;
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = (HRESULT)0x8004022Au;
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = (HRESULT)0x8004025Fu;
// The VFW_S_ codes leave the top bit clear and so pass SUCCEEDED(). A caller that must tell them
// from full success has to compare with S_OK.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = (HRESULT)0x0004022Du;
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = (HRESULT)0x00040242u;
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = (HRESULT)0x80070492u;
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = (HRESULT)0x80070490u;

// Event codes of IMediaEvent.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;
// A device went away (param1: the filter's IUnknown, not referenced; param2: 0).
inline constexpr LONG EC_DEVICE_LOST = 0x1F;

// ---- records ------------------------------------------------------------------

struct IUnknown;
// The records below hold these interfaces by pointer alone, so forward declarations are enough.
struct IBaseFilter;
struct IFilterGraph;

// Pointer-sized, so the types built on it can carry a handle through an integer; a four-byte LONG
// would cut it short on 64-bit.
typedef INT_PTR LONG_PTR;
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;
typedef LONG OAFilterState;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Counts characters with the terminating null, so a name has at most 127.
inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

// Whoever receives a filled record must release pFilter, or the filter is never destroyed.
struct PIN_INFO {
    IBaseFilter* pFilter;  // holds a reference
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

// A null pGraph means that the filter is in no graph, so test it before releasing.
struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;  // holds a reference when not null
};

// A media type. pbFormat comes from the task allocator; pUnk holds a
// reference when set.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    // Meaningful only when bFixedSizeSamples is set.
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};
// On 64-bit the fields up to formattype take 60 bytes, padding brings pUnk to 64, and cbFormat is
// padded to 8 before pbFormat: 88. With four-byte pointers nothing is padded: 60 + 3 * 4 = 72.
static_assert(sizeof(AM_MEDIA_TYPE) == (sizeof(void*) == 8 ? 88 : 72));

inline constexpr DWORD BI_RGB = 0;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // positive: rows bottom-up
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;  // BI_RGB or a four-character code
    // May be 0 for BI_RGB, so it is no substitute for a computed size; the renderer works from
    // width, height and subtype.
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
// Holds only while LONG and DWORD are four bytes wide: 3 * 4 + 2 * 2 + 6 * 4 = 40.
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // The inverse of the frame rate: 30 frames a second give 333333.
    REFERENCE_TIME AvgTimePerFrame;  // 100 ns units
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
// Two rectangles (32), two DWORDs (8) and the frame time (8) put the bitmap header at 48 with no
// padding.
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

inline constexpr WORD WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
// Packed because the default alignment would round the 18 bytes up to 20 and shift whatever
// follows the header.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    // Bytes of one sample across all channels. For PCM, 16-bit stereo gives 4, and at 48000
    // samples a second nAvgBytesPerSec is 192000.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Bytes of extra format data behind this record, not the size of the record itself.
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    // The step between the smallest and the largest output width: 160 to 320 by 16 allows 160, 176
    // and so on up to 320.
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    alignas(8) LONGLONG MinFrameInterval;  // 8-aligned as on the platform, also on 32-bit
    // Intervals run against rates: the longest interval is the lowest frame rate, and
    // MinFrameInterval is the highest.
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};
// The fields before MinFrameInterval end at 100 and are padded to 104; two intervals and two LONGs
// then give 128. With four-byte alignment it would be 124.
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

struct AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG MinimumChannels;
    ULONG MaximumChannels;
    ULONG ChannelsGranularity;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG BitsPerSampleGranularity;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
    ULONG SampleFrequencyGranularity;
};
static_assert(sizeof(AUDIO_STREAM_CONFIG_CAPS) == 52);

// -1 in any field: no preference.
struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    // Does not include the cbPrefix bytes that lie in front of each buffer.
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);

inline constexpr DWORD AM_RENDEREX_RENDERTOEXISTINGRENDERERS = 0x01;

inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = (HRESULT)0x8004020Du;
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = (HRESULT)0x8004020Eu;
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = (HRESULT)0x80040249u;
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = (HRESULT)0x80040251u;
// This code and the next are successes although they stand among failures.
inline constexpr HRESULT VFW_S_NO_STOP_TIME = (HRESULT)0x00040270u;
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = (HRESULT)0x00040103u;
