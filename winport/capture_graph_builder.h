// The capture graph builder (CLSID_CaptureGraphBuilder2): finds a filter's
// interfaces and pins by pin category and media type, and builds a capture
// stream from a source through an optional intermediate filter to a sink
// (or to a renderer of the graph's choice) with the graph's intelligent Connect.
#pragma once

#include "winport/dshow.h"

namespace winport {

class CaptureGraphBuilder : public ICaptureGraphBuilder2, public UnknownImpl {
public:
    WINPORT_IUNKNOWN

    HRESULT SetFiltergraph(IGraphBuilder* graph) override;
    HRESULT GetFiltergraph(IGraphBuilder** graph) override;
    HRESULT SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** multiplexer,
                              IFileSinkFilter** sink) override;
    HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                          void** object) override;
    HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                         IBaseFilter* sink) override;
    HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                          REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) override;
    HRESULT AllocCapFile(LPCOLESTR file, DWORDLONG size) override;
    HRESULT CopyCaptureFile(LPOLESTR oldFile, LPOLESTR newFile, int allowEscAbort,
                            IAMCopyCaptureFileProgress* callback) override;
    HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                    BOOL unconnected, int index, IPin** pin) override;

protected:
    void* GetInterface(REFIID iid) override;

private:
    ComPtr<IGraphBuilder> graph_;
};

// The pin category a pin reports through IKsPropertySet, or GUID_NULL.
GUID PinCategory(IPin* pin);
// True when one of the pin's offered types (or its connection's) has the major type.
bool PinCarries(IPin* pin, const GUID& majorType);

}  // namespace winport
