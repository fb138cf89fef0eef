/*
 * Renders video samples into a window, fitted to a destination rectangle with a border around the
 * picture. The input pin checks types and passes each sample to Present, which keeps the picture,
 * held in its sample or copied, and calls Draw. Draw finds the planes through LayoutOf and
 * converts with libyuv at the picture's own size or with libswscale otherwise. The window,
 * placement, border and kept picture are shared between streaming and control calls under mutex_,
 * which Draw expects its caller to hold. A window must be set before positioning or repainting
 * works.
 */
#include "winport/evr.h"

#include "winport/filter_graph.h"

#include "winport/platform_classes.h"
#include "winport/sim/faults.h"
#include "winport/user.h"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace winport {

namespace {

// The libswscale layout of a picture of a subtype the renderer takes.
struct PictureLayout {
    // AV_PIX_FMT_NONE marks a type the renderer cannot show. Test this and not the size, which is
    // already filled in when only the subtype is unknown.
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    size_t bytes = 0;
    const uint8_t* planes[3] = {};
    int strides[3] = {};
};

// Works out plane addresses, strides and the byte count from the type alone. With null data the
// planes stay null and the sizes are still valid, which is how a type is checked before any sample
// exists.
PictureLayout LayoutOf(const AM_MEDIA_TYPE& type, const BYTE* data) {
    PictureLayout layout;
    const VIDEOINFOHEADER* vih = VideoInfo(type);
    if (type.majortype != MEDIATYPE_Video || !vih || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0)
        return layout;
    const int w = vih->bmiHeader.biWidth;
    const int h = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
    layout.width = w;
    layout.height = h;
    if (type.subtype == MEDIASUBTYPE_I420 || type.subtype == MEDIASUBTYPE_IYUV) {
        // Chroma is rounded up for odd sizes. A 5x3 picture has 3x2 chroma planes: 15 + 2 * 6 = 27
        // bytes, with the second plane at 15 and the third at 21.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        layout.format = AV_PIX_FMT_YUV420P;
        layout.bytes = size_t(w) * h + 2 * size_t(cw) * ch;
        layout.planes[0] = data;
        layout.planes[1] = data ? data + size_t(w) * h : nullptr;
        layout.planes[2] = data ? data + size_t(w) * h + size_t(cw) * ch : nullptr;
        layout.strides[0] = w;
        layout.strides[1] = layout.strides[2] = cw;
    } else if (type.subtype == MEDIASUBTYPE_YUY2) {
        layout.format = AV_PIX_FMT_YUYV422;
        // Two pixels share four bytes, so an odd width still takes a whole pair: width 5 gives 12
        // bytes a row.
        layout.strides[0] = ((w + 1) / 2) * 4;
        layout.bytes = size_t(layout.strides[0]) * h;
        layout.planes[0] = data;
    } else if (type.subtype == MEDIASUBTYPE_RGB24 || type.subtype == MEDIASUBTYPE_RGB32) {
        const bool rgb24 = type.subtype == MEDIASUBTYPE_RGB24;
        layout.format = rgb24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR0;
        // Bitmap rows are padded to a multiple of four bytes: width 5 at 24 bits is 15 bytes and
        // becomes 16.
        const int stride = ((w * (rgb24 ? 24 : 32) + 31) / 32) * 4;
        layout.bytes = size_t(stride) * h;
        // Bitmap rows go bottom-up unless the height is negative.
        const bool bottomUp = vih->bmiHeader.biHeight > 0;
        // Starting at the last stored row with a negative stride makes the converter read top to
        // bottom. With 3 rows of 16 bytes the start is data + 32 and the stride -16.
        layout.planes[0] = data && bottomUp ? data + size_t(stride) * (h - 1) : data;
        layout.strides[0] = bottomUp ? -stride : stride;
    }
    return layout;
}

// The largest rectangle of the picture's aspect centred in area.
RECT Letterbox(int pictureWidth, int pictureHeight, const RECT& area) {
    // The picture's width and height must be above zero, since both serve as divisors below;
    // LayoutOf ensures this for any type with a format.
    const LONG areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
    LONG width = areaWidth, height = areaHeight;
    // Compares the two aspects by cross products, in 64 bits so that they cannot overflow. A
    // 1920x1080 picture in an 800x600 area keeps the width 800 and gets the height 450, with 75
    // rows above and below. The lower limit of 1 keeps a very flat or narrow picture from
    // vanishing.
    if (int64_t(areaWidth) * pictureHeight > int64_t(areaHeight) * pictureWidth)
        width = std::max<LONG>(1, LONG(int64_t(areaHeight) * pictureWidth / pictureHeight));
    else
        height = std::max<LONG>(1, LONG(int64_t(areaWidth) * pictureHeight / pictureWidth));
    const LONG left = area.left + (areaWidth - width) / 2, top = area.top + (areaHeight - height) / 2;
    return {left, top, left + width, top + height};
}

// Bytes that KeepPicture adds behind a copied picture; PictureLayout::bytes and held_bytes_ do not
// include them.
constexpr size_t kReadPadding = 64;

// Fills the part of area outside into (which lies within it) with colour:
// the picture covers the rest, so only the bars are painted.
void FillAround(uint32_t* pixels, int width, const RECT& area, const RECT& into, uint32_t colour) {
    for (LONG row = area.top; row < area.bottom; ++row) {
        uint32_t* line = pixels + size_t(row) * width;
        // An empty into, as Draw passes when it has no picture, makes every row a full border row.
        if (row < into.top || row >= into.bottom || into.left == into.right) {
            std::fill(line + area.left, line + area.right, colour);
        } else {
            std::fill(line + area.left, line + into.left, colour);
            std::fill(line + into.right, line + area.right, colour);
        }
    }
}

// A 4:2:0 picture shown at its own size goes into the window's pixels in
// libyuv's one conversion (the pixels' top byte is the painter's); every
// other picture through the scaler.
bool DrawnAtItsOwnSize(const PictureLayout& layout, int intoWidth, int intoHeight) {
    return layout.format == AV_PIX_FMT_YUV420P && intoWidth == layout.width && intoHeight == layout.height;
}

// COLORREF (0x00BBGGRR) as a window pixel (0x00RRGGBB).
uint32_t PixelOf(DWORD colour) {
    // Swaps red and blue and clears the top byte: 0x00112233 becomes 0x00332211.
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

}  // namespace

// The renderer's one input pin. It keeps no picture state of its own: samples, type changes and
// the end of the stream all go to the owner, which it points to without a reference.
class VideoRenderer::In : public InputPin {
public:
    explicit In(VideoRenderer* renderer) : InputPin(renderer, L"EVR Input0"), owner_(renderer) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
        return LayoutOf(type, nullptr).format != AV_PIX_FMT_NONE ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // A sample that carries a new type changes the connection's type.
    void ChangeType(const AM_MEDIA_TYPE& type) {
        // The type is stored before the count goes up, so a Present that sees the new count also
        // finds the new type.
        SetConnection(Peer().Get(), type);
        ++owner_->type_changes_;
    }

    // A sample held upstream's buffer goes back before the graph stops or
    // the connection goes: the renderer keeps a copy of its picture instead.
    void Deactivate() override {
        // Must come before the base call, while the held sample can still be read.
        owner_->CopyHeldPicture();
        InputPin::Deactivate();
    }

protected:
    HRESULT OnConnected() override {
        // A new connection may bring another type, so Present has to fetch it again.
        ++owner_->type_changes_;
        return InputPin::OnConnected();
    }
    void OnDisconnecting() override {
        owner_->CopyHeldPicture();
        InputPin::OnDisconnecting();
    }
    HRESULT OnReceive(IMediaSample* sample) override { return owner_->Present(sample); }
    HRESULT OnEndOfStream() override {
        // The renderer signals completion as soon as the end of the stream arrives; the last
        // picture stays kept for repaints.
        owner_->NotifyEvent(EC_COMPLETE, S_OK, 0);
        return S_OK;
    }

private:
    VideoRenderer* owner_;
};

VideoRenderer::VideoRenderer() : FilterBase(CLSID_EnhancedVideoRenderer) {
    auto in = std::make_unique<In>(this);
    // The raw pointer is taken before the move empties in; AddPin takes over the ownership.
    in_ = in.get();
    AddPin(std::move(in));
}

VideoRenderer::~VideoRenderer() { sws_freeContext(scaler_); }

void* VideoRenderer::GetInterface(REFIID iid) {
    // The display control interface is not offered here; clients reach it through GetService.
    if (void* p = OfferInterface<IMFGetService>(this, iid)) return p;
    return FilterBase::GetInterface(iid);
}

HRESULT VideoRenderer::GetService(REFGUID service, REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // A failing injected result ends the call before it changes any renderer state. The setters
    // below follow the same pattern.
    HRESULT injected = sim::InjectedResult("IMFGetService::GetService");
    if (FAILED(injected)) return injected;
    if (service != MR_VIDEO_RENDER_SERVICE) return MF_E_UNSUPPORTED_SERVICE;
    if (iid != IID_IMFVideoDisplayControl) return E_NOINTERFACE;
    // The display control is this same object, so the reference handed out counts on the filter
    // and keeps all of it alive.
    AddRefImpl();
    *object = static_cast<IMFVideoDisplayControl*>(this);
    return S_OK;
}

HRESULT VideoRenderer::Present(IMediaSample* sample) {
    AM_MEDIA_TYPE* changed = nullptr;
    // S_OK means that the sample carries a type of its own. The returned copy belongs to this
    // method, which frees it whether or not the type is accepted.
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        HRESULT accepted = in_->CheckMediaType(*changed);
        if (accepted == S_OK) in_->ChangeType(*changed);
        DestroyMediaType(changed);
        if (accepted != S_OK) return accepted;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::lock_guard<std::mutex> lock(mutex_);
    // The connected type is copied only when the count has moved, not for each sample. The count
    // is read first: a change that comes in between leaves an older count here, and the next
    // sample fetches the type again.
    if (const uint64_t changes = type_changes_.load(); changes != connected_type_changes_) {
        connected_type_ = in_->ConnectedType();
        connected_type_changes_ = changes;
    }
    const PictureLayout layout = LayoutOf(connected_type_.Get(), data);
    if (layout.format == AV_PIX_FMT_NONE) return VFW_E_NOT_CONNECTED;
    // A 640x480 I420 picture needs 307200 + 2 * 76800 = 460800 bytes. A shorter sample is refused
    // before the kept picture or its type is touched, so a repaint still shows the previous one.
    if (sample->GetActualDataLength() < static_cast<LONG>(layout.bytes)) return E_INVALIDARG;
    // The kept picture has a type of its own, because a repaint may come after the connection's
    // type changed but before a sample in the new type arrived. It must then be read with the old
    // layout.
    if (picture_type_changes_ != connected_type_changes_) {
        picture_type_ = connected_type_;
        picture_type_changes_ = connected_type_changes_;
    }
    // The picture stays in its sample, as the platform's renderer keeps it:
    // it is copied only for the scaler, which reads past the planes, or when
    // the sample must go back upstream. An upstream with a single buffer
    // needs it back for its next picture: that picture is copied at once.
    if (in_->AllocatorBuffers() > 1) {
        held_ = ComPtr<IMediaSample>(sample);
        held_bytes_ = layout.bytes;
    } else {
        // Cleared because PictureBytes prefers a held sample to the copy.
        held_ = nullptr;
        KeepPicture(data, layout.bytes);
    }
    // Without a window this draws nothing, but the picture is kept and a later RepaintVideo can
    // show it.
    Draw();
    return S_OK;
}

const BYTE* VideoRenderer::PictureBytes() {
    // Null until the first picture has arrived; Draw then paints the border alone. Call with
    // mutex_ held.
    if (!held_) return picture_.empty() ? nullptr : picture_.data();
    BYTE* data = nullptr;
    held_->GetPointer(&data);
    return data;
}

void VideoRenderer::KeepPicture(const BYTE* data, size_t bytes) {
    picture_.assign(data, data + bytes);
    picture_.resize(bytes + kReadPadding);  // libswscale may read a little past the end
}

void VideoRenderer::CopyHeldPicture() {
    // For callers that do not hold mutex_. Draw already runs under it, and a std::mutex cannot be
    // locked twice by one thread, so it uses the Locked form.
    std::lock_guard<std::mutex> lock(mutex_);
    CopyHeldPictureLocked();
}

void VideoRenderer::CopyHeldPictureLocked() {
    if (!held_) return;
    BYTE* data = nullptr;
    held_->GetPointer(&data);
    // Copy first, release second: once held_ lets go, upstream may refill the buffer.
    KeepPicture(data, held_bytes_);
    held_ = nullptr;
}

SwsContext* VideoRenderer::Scaler(int fromWidth, int fromHeight, int fromFormat, int width, int height) {
    const ScalerKey key{fromWidth, fromHeight, fromFormat, width, height};
    // One context is reused while sizes and format stay the same, and rebuilt when the window area
    // or the type changes. If libswscale cannot build one, the result is null, Draw shows only the
    // border, and the next call tries again.
    if (!scaler_ || !(key == scaler_key_)) {
        sws_freeContext(scaler_);
        scaler_ = sws_getContext(fromWidth, fromHeight, static_cast<AVPixelFormat>(fromFormat), width, height,
                                 AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
        scaler_key_ = key;
    }
    return scaler_;
}

void VideoRenderer::Draw() {
    if (!window_) return;
    PaintWindow(window_, [this](uint32_t* pixels, int width, int height) {
        // Until SetVideoPosition gives a destination, the whole window is used. The clipping that
        // follows keeps all writes inside the pixels even when the destination reaches past an
        // edge.
        RECT area = has_destination_ ? destination_ : RECT{0, 0, width, height};
        area.left = std::max<LONG>(area.left, 0);
        area.top = std::max<LONG>(area.top, 0);
        area.right = std::min<LONG>(area.right, width);
        area.bottom = std::min<LONG>(area.bottom, height);
        if (area.right <= area.left || area.bottom <= area.top) return;
        const uint32_t border = PixelOf(border_colour_);
        const BYTE* bytes = PictureBytes();
        PictureLayout layout = LayoutOf(picture_type_.Get(), bytes);
        SwsContext* scaler = nullptr;
        RECT into{};  // empty: the border only
        bool direct = false;
        if (layout.format != AV_PIX_FMT_NONE && bytes) {
            // PreservePicture is the only mode flag that changes the drawing; without it the
            // picture is stretched over the area.
            into = aspect_mode_ & MFVideoARMode_PreservePicture ? Letterbox(layout.width, layout.height, area) : area;
            direct = DrawnAtItsOwnSize(layout, into.right - into.left, into.bottom - into.top);
            if (!direct) {
                scaler = Scaler(layout.width, layout.height, layout.format, into.right - into.left,
                                into.bottom - into.top);
                if (held_) {
                    CopyHeldPictureLocked();
                    // The old layout points into the sample just released, so the planes are
                    // computed again over the copy.
                    layout = LayoutOf(picture_type_.Get(), picture_.data());
                }
            }
        }
        // No picture yet, or no scaler to be had: the area becomes plain border and the frame is
        // not counted.
        if (!scaler && !direct) {
            FillAround(pixels, width, area, RECT{}, border);
            return;
        }
        const int intoWidth = into.right - into.left, intoHeight = into.bottom - into.top;
        uint32_t* corner = pixels + size_t(into.top) * width + into.left;
        if (direct) {
            // libyuv writes each row's pixels and nothing past them.
            libyuv::I420ToARGB(layout.planes[0], layout.strides[0], layout.planes[1], layout.strides[1],
                               layout.planes[2], layout.strides[2], reinterpret_cast<uint8_t*>(corner), width * 4,
                               intoWidth, intoHeight);
        } else if (area.left == 0 && area.top == 0 && area.right == width && area.bottom == height) {
            // Straight into the window: what libswscale writes past a row's
            // end lands on pixels painted later (the next row, the bars) or
            // in the window's slack.
            uint8_t* out[1] = {reinterpret_cast<uint8_t*>(corner)};
            const int outStrides[1] = {width * 4};
            sws_scale(scaler, layout.planes, layout.strides, 0, layout.height, out, outStrides);
        } else {
            // Part of the window lies outside the area, where nothing may be
            // written: padded rows first, then copied in.
            const int scratchWidth = intoWidth + int(kPaintSlack);
            // The extra pixels at the end take what the scaler writes past the last row; each
            // other row has its own slack in scratchWidth.
            scratch_.resize(size_t(scratchWidth) * intoHeight + kPaintSlack);
            uint8_t* out[1] = {reinterpret_cast<uint8_t*>(scratch_.data())};
            const int outStrides[1] = {scratchWidth * 4};
            sws_scale(scaler, layout.planes, layout.strides, 0, layout.height, out, outStrides);
            for (int row = 0; row < intoHeight; ++row)
                std::copy_n(scratch_.data() + size_t(row) * scratchWidth, intoWidth,
                            pixels + size_t(into.top + row) * width + into.left);
        }
        // Has to follow the conversion, or the scaler's writes past a row's end could spoil bars
        // already painted.
        FillAround(pixels, width, area, into, border);
        ++frames_drawn_;
    });
}

long VideoRenderer::FramesDrawn() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts every paint that showed a picture, repaints included.
    return frames_drawn_;
}

HRESULT VideoRenderer::GetNativeVideoSize(SIZE* video, SIZE* aspectRatio) {
    if (!video && !aspectRatio) return E_POINTER;
    // With no usable video type connected the layout is empty and the sizes come back as 0x0.
    const PictureLayout layout = LayoutOf(in_->ConnectedType().Get(), nullptr);
    if (video) *video = {layout.width, layout.height};
    if (aspectRatio) *aspectRatio = {layout.width, layout.height};
    return S_OK;
}

HRESULT VideoRenderer::GetIdealVideoSize(SIZE*, SIZE*) { return E_NOTIMPL; }

HRESULT VideoRenderer::SetVideoPosition(const MFVideoNormalizedRect* source, const RECT* destination) {
    HRESULT injected = sim::InjectedResult("IMFVideoDisplayControl::SetVideoPosition");
    if (FAILED(injected)) return injected;
    if (!source && !destination) return E_POINTER;
    // Only the whole picture is accepted as source; cropping is refused.
    if (source && (source->left != 0.0f || source->top != 0.0f || source->right != 1.0f || source->bottom != 1.0f))
        return E_INVALIDARG;
    if (destination && (destination->right < destination->left || destination->bottom < destination->top))
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!window_) return MF_E_NOT_INITIALIZED;
    // A null destination keeps the current one and just redraws.
    if (destination) {
        destination_ = *destination;
        has_destination_ = true;
    }
    Draw();
    return S_OK;
}

HRESULT VideoRenderer::GetVideoPosition(MFVideoNormalizedRect* source, RECT* destination) {
    if (!source || !destination) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *source = {0.0f, 0.0f, 1.0f, 1.0f};
    *destination = destination_;
    return S_OK;
}

HRESULT VideoRenderer::SetAspectRatioMode(DWORD mode) {
    HRESULT injected = sim::InjectedResult("IMFVideoDisplayControl::SetAspectRatioMode");
    if (FAILED(injected)) return injected;
    // Refuses any bit outside the three known flags. An accepted mode shows from the next Draw on,
    // as nothing is redrawn here.
    if (mode & ~DWORD{MFVideoARMode_PreservePicture | MFVideoARMode_PreservePixel | MFVideoARMode_NonLinearStretch})
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    aspect_mode_ = mode;
    return S_OK;
}

HRESULT VideoRenderer::GetAspectRatioMode(DWORD* mode) {
    if (!mode) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *mode = aspect_mode_;
    return S_OK;
}

HRESULT VideoRenderer::SetVideoWindow(HWND window) {
    HRESULT injected = sim::InjectedResult("IMFVideoDisplayControl::SetVideoWindow");
    if (FAILED(injected)) return injected;
    if (!IsWindow(window)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
    // A destination belongs to the window it was set for, so the new window is filled entirely
    // until SetVideoPosition is called again.
    has_destination_ = false;
    return S_OK;
}

HRESULT VideoRenderer::GetVideoWindow(HWND* window) {
    if (!window) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *window = window_;
    return S_OK;
}

HRESULT VideoRenderer::RepaintVideo() {
    HRESULT injected = sim::InjectedResult("IMFVideoDisplayControl::RepaintVideo");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!window_) return MF_E_NOT_INITIALIZED;
    // Tells a window that has since been destroyed from one that was never set.
    if (!IsWindow(window_)) return MF_E_INVALIDREQUEST;
    Draw();
    return S_OK;
}

HRESULT VideoRenderer::GetCurrentImage(BITMAPINFOHEADER*, BYTE**, DWORD*, LONGLONG*) { return E_NOTIMPL; }

HRESULT VideoRenderer::SetBorderColor(DWORD colour) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops the top byte, which is no part of the colour, so GetBorderColor returns the masked
    // value.
    border_colour_ = colour & 0x00FFFFFFu;
    return S_OK;
}

HRESULT VideoRenderer::GetBorderColor(DWORD* colour) {
    if (!colour) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *colour = border_colour_;
    return S_OK;
}

HRESULT VideoRenderer::SetRenderingPrefs(DWORD) { return E_NOTIMPL; }
HRESULT VideoRenderer::GetRenderingPrefs(DWORD*) { return E_NOTIMPL; }
HRESULT VideoRenderer::SetFullscreen(BOOL) { return E_NOTIMPL; }
HRESULT VideoRenderer::GetFullscreen(BOOL*) { return E_NOTIMPL; }

void RegisterVideoRenderer() {
    // The default renderer entry below refers to the class by this same CLSID.
    detail::AddPlatformClass(CLSID_EnhancedVideoRenderer, FactoryOf<VideoRenderer>());
    // What a graph renders video into when none of its own renderers takes it.
    RegisterDefaultRenderer(MEDIATYPE_Video, CLSID_EnhancedVideoRenderer, L"Video Renderer");
    NameInterface(IID_IMFGetService, "IMFGetService");
    NameInterface(IID_IMFVideoDisplayControl, "IMFVideoDisplayControl");
}

}  // namespace winport
