/*
 * Counts each arriving sample on the owning filter without reading it, and reports the stream's
 * end as an event.
 */
#include "winport/null_renderer.h"

namespace winport {

NullRenderer::NullRenderer() : FilterBase(CLSID_NullRenderer) { AddPin(std::make_unique<In>(this)); }

HRESULT NullRenderer::In::OnReceive(IMediaSample*) {
    ++owner_->rendered_;
    return S_OK;
}

HRESULT NullRenderer::In::OnEndOfStream() {
    owner_->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

}  // namespace winport
