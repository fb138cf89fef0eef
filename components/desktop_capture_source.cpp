#include "components/desktop_capture_source.h"

CDesktopCaptureSource::CDesktopCaptureSource()
    : FilterBase(CLSID_DesktopCaptureSource), screen_(desktop::OpenScreenGrabber()) {
    AddPin(std::make_unique<Out>(this, screen_.get()));
}

CDesktopCaptureSource::Out::Out(CDesktopCaptureSource* source, desktop::ScreenGrabber* screen)
    : PushPin(source, L"Out"), screen_(screen) {}

HRESULT CDesktopCaptureSource::Out::CheckMediaType(const AM_MEDIA_TYPE& type) {
    const VIDEOINFOHEADER* vih = winport::VideoInfo(type);
    if (type.majortype != MEDIATYPE_Video || type.subtype != MEDIASUBTYPE_RGB24 || !vih) return VFW_E_TYPE_NOT_ACCEPTED;
    const desktop::ScreenSize size = screen_->Size();
    return vih->bmiHeader.biWidth == size.width && vih->bmiHeader.biHeight == size.height ? S_OK
                                                                                          : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDesktopCaptureSource::Out::GetMediaType(int index, AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    const desktop::ScreenSize size = screen_->Size();
    if (size.width <= 0 || size.height <= 0) return VFW_S_NO_MORE_ITEMS;
    return winport::CopyMediaType(
        type, winport::MakeVideoType(MEDIASUBTYPE_RGB24, size.width, size.height, kFrameInterval).Get());
}

LONG CDesktopCaptureSource::Out::NextSampleBytes() { return LONG(desktop::PictureBytes(screen_->Size())); }

HRESULT CDesktopCaptureSource::Out::FillSample(IMediaSample* sample, int64_t index) {
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    desktop::ScreenSize grabbed;
    switch (screen_->Grab(index, buffer, size_t(sample->GetSize()), &grabbed)) {
    case desktop::GrabResult::Picture: break;
    case desktop::GrabResult::Missed: return kSkipSample;
    case desktop::GrabResult::Lost: return E_FAIL;
    }
    const REFERENCE_TIME start = index * kFrameInterval, end = start + kFrameInterval;
    sample->SetTime(const_cast<REFERENCE_TIME*>(&start), const_cast<REFERENCE_TIME*>(&end));
    sample->SetSyncPoint(TRUE);
    return sample->SetActualDataLength(LONG(desktop::PictureBytes(grabbed)));
}
