#include "device/capture/video_sample_callback.h"

HRESULT SampleGrabberCallbackBase::QueryInterface(REFIID riid, void** object) {
    if (!object || (riid != IID_ISampleGrabberCB && riid != IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
}

ULONG SampleGrabberCallbackBase::AddRef() { return 1; }

ULONG SampleGrabberCallbackBase::Release() { return 1; }

CallbackHandler::CallbackHandler(FrameFunction frame, void* user) {
    CAutoLock lock(&m_Lock);
    m_FrameFunction = frame;
    m_UserData = user;
}

CallbackHandler::~CallbackHandler() {
    CAutoLock lock(&m_Lock);
    m_FrameFunction = nullptr;
    m_UserData = nullptr;
}

HRESULT CallbackHandler::SampleCB(double, IMediaSample*) { return E_NOTIMPL; }

HRESULT CallbackHandler::BufferCB(double, BYTE* buffer, LONG length) {
    CAutoLock lock(&m_Lock);
    if (buffer && length > 0 && m_FrameFunction && m_UserData) m_FrameFunction(buffer, length, m_UserData);
    return S_OK;
}
