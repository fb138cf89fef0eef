// The Enhanced Video Renderer as a filter: its input pin takes video
// (I420, IYUV, YUY2, RGB24, RGB32) and draws every picture into the client
// pixels of the window set through its video display control, into the
// destination rectangle (the whole client area unless set), scaled with
// libswscale, letterboxed in the border colour when the aspect is preserved.
// Pictures keep arriving without a window; they are drawn once one is set
// and a repaint is asked for.
#pragma once

#include "winport/filter_base.h"

#include <atomic>
#include <mutex>
#include <vector>

struct SwsContext;

inline constexpr CLSID CLSID_EnhancedVideoRenderer = {0xFA10746C, 0x9B63, 0x4B6C, {0xBC, 0x49, 0xFC, 0x30, 0x0E, 0xA5, 0xF2, 0x56}};
inline constexpr GUID MR_VIDEO_RENDER_SERVICE = {0x1092A86C, 0xAB1A, 0x459A, {0xA3, 0x36, 0x83, 0x1F, 0xBC, 0x4D, 0x11, 0xFF}};

inline constexpr HRESULT MF_E_INVALIDREQUEST = (HRESULT)0xC00D36B2u;
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = (HRESULT)0xC00D36B4u;
inline constexpr HRESULT MF_E_NOT_INITIALIZED = (HRESULT)0xC00D36B6u;
inline constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = (HRESULT)0xC00D36BAu;

enum MFVideoAspectRatioMode : DWORD {
    MFVideoARMode_None = 0,
    MFVideoARMode_PreservePicture = 1,
    MFVideoARMode_PreservePixel = 2,
    MFVideoARMode_NonLinearStretch = 4,
};

// Fractions of the picture, 0 to 1.
struct MFVideoNormalizedRect {
    float left;
    float top;
    float right;
    float bottom;
};

struct IMFGetService : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0xFA993888, 0x4383, 0x415A, {0xA9, 0x30, 0xDD, 0x47, 0x2A, 0x8C, 0xF6, 0xF7}});
    virtual HRESULT GetService(REFGUID service, REFIID iid, LPVOID* object) = 0;
};

struct IMFVideoDisplayControl : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0xA490B1E4, 0xAB84, 0x4D31, {0xA1, 0xB2, 0x18, 0x1E, 0x03, 0xB1, 0x07, 0x7A}});
    // The connected picture size; E_POINTER when both are null.
    virtual HRESULT GetNativeVideoSize(SIZE* video, SIZE* aspectRatio) = 0;
    virtual HRESULT GetIdealVideoSize(SIZE* minimum, SIZE* maximum) = 0;
    // source null: the whole picture (the only source offered); destination
    // null keeps the current one. Pixels of the window's client area.
    virtual HRESULT SetVideoPosition(const MFVideoNormalizedRect* source, const RECT* destination) = 0;
    virtual HRESULT GetVideoPosition(MFVideoNormalizedRect* source, RECT* destination) = 0;
    virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
    virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
    virtual HRESULT SetVideoWindow(HWND window) = 0;
    virtual HRESULT GetVideoWindow(HWND* window) = 0;
    // Draws the last picture again (black without one).
    virtual HRESULT RepaintVideo() = 0;
    virtual HRESULT GetCurrentImage(BITMAPINFOHEADER* header, BYTE** dib, DWORD* dibBytes, LONGLONG* timeStamp) = 0;
    virtual HRESULT SetBorderColor(DWORD colour) = 0;  // COLORREF
    virtual HRESULT GetBorderColor(DWORD* colour) = 0;
    virtual HRESULT SetRenderingPrefs(DWORD flags) = 0;
    virtual HRESULT GetRenderingPrefs(DWORD* flags) = 0;
    virtual HRESULT SetFullscreen(BOOL fullscreen) = 0;
    virtual HRESULT GetFullscreen(BOOL* fullscreen) = 0;
};

inline constexpr IID IID_IMFGetService = IMFGetService::kIID;
inline constexpr IID IID_IMFVideoDisplayControl = IMFVideoDisplayControl::kIID;

namespace winport {

class VideoRenderer : public FilterBase, public IMFGetService, public IMFVideoDisplayControl {
public:
    VideoRenderer();
    WINPORT_IUNKNOWN

    HRESULT GetService(REFGUID service, REFIID iid, LPVOID* object) override;

    HRESULT GetNativeVideoSize(SIZE* video, SIZE* aspectRatio) override;
    HRESULT GetIdealVideoSize(SIZE* minimum, SIZE* maximum) override;
    HRESULT SetVideoPosition(const MFVideoNormalizedRect* source, const RECT* destination) override;
    HRESULT GetVideoPosition(MFVideoNormalizedRect* source, RECT* destination) override;
    HRESULT SetAspectRatioMode(DWORD mode) override;
    HRESULT GetAspectRatioMode(DWORD* mode) override;
    HRESULT SetVideoWindow(HWND window) override;
    HRESULT GetVideoWindow(HWND* window) override;
    HRESULT RepaintVideo() override;
    HRESULT GetCurrentImage(BITMAPINFOHEADER* header, BYTE** dib, DWORD* dibBytes, LONGLONG* timeStamp) override;
    HRESULT SetBorderColor(DWORD colour) override;
    HRESULT GetBorderColor(DWORD* colour) override;
    HRESULT SetRenderingPrefs(DWORD flags) override;
    HRESULT GetRenderingPrefs(DWORD* flags) override;
    HRESULT SetFullscreen(BOOL fullscreen) override;
    HRESULT GetFullscreen(BOOL* fullscreen) override;

    // Pictures drawn into the window since the renderer was made.
    long FramesDrawn();

protected:
    ~VideoRenderer() override;
    void* GetInterface(REFIID iid) override;

private:
    class In;

    // Keeps the picture as the last one and draws it.
    HRESULT Present(IMediaSample* sample);
    // The last picture into picture_; caller holds mutex_.
    void KeepPicture(const BYTE* data, size_t bytes);
    // The last picture's bytes, in its sample or in picture_; null without
    // one. Caller holds mutex_.
    const BYTE* PictureBytes();
    // A picture still held in its sample into picture_, the sample released.
    void CopyHeldPicture();
    void CopyHeldPictureLocked();
    // Draws the last picture (or black) into the window; caller holds mutex_.
    void Draw();
    // The scaler for pictures of that size and libswscale format into
    // width x height window pixels, made again only when one of them changed.
    SwsContext* Scaler(int fromWidth, int fromHeight, int fromFormat, int width, int height);

    In* in_;
    std::mutex mutex_;
    HWND window_ = nullptr;
    bool has_destination_ = false;
    RECT destination_{};
    DWORD aspect_mode_ = MFVideoARMode_PreservePicture;
    DWORD border_colour_ = 0;
    // Types are copied only when the connection changes: type_changes_ counts
    // the changes, and each copy remembers the count it was made at.
    std::atomic<uint64_t> type_changes_{0};
    MediaType connected_type_;  // the connection's type
    uint64_t connected_type_changes_ = ~uint64_t{0};
    MediaType picture_type_;  // the type of the last picture
    uint64_t picture_type_changes_ = ~uint64_t{0};
    std::vector<BYTE> picture_;
    ComPtr<IMediaSample> held_;  // the last picture, still in its sample
    size_t held_bytes_ = 0;
    std::vector<uint32_t> scratch_;  // rows drawn for an area smaller than the window
    // libswscale rewrites the formats it was given, so its own cache check
    // never matches: the scaler is kept while this key holds.
    struct ScalerKey {
        int fromWidth, fromHeight, fromFormat, toWidth, toHeight;
        bool operator==(const ScalerKey&) const = default;
    };
    ScalerKey scaler_key_{};
    SwsContext* scaler_ = nullptr;
    long frames_drawn_ = 0;
};

// Puts the renderer into the class table and names its interfaces.
void RegisterVideoRenderer();

}  // namespace winport
