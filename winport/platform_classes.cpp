/*
 * Ties the CLSIDs client code asks for to factories for winport's own filters, capture helpers and
 * clock, and interface IDs to readable names. RegisterPlatformClasses fills the class table itself
 * for eight classes and leaves the audio endpoints and the video renderer to registration
 * functions of their own. NamePlatformInterfaces walks a constant table and hands its rows to
 * NameInterface. Neither function looks for an earlier call or returns a result, so a run-once
 * rule has to be kept by the caller.
 */
#include "winport/platform_classes.h"

#include "winport/audio/mmdevice.h"
#include "winport/capture_graph_builder.h"
#include "winport/colour_converter.h"
#include "winport/device_enumerator.h"
#include "winport/evr.h"
#include "winport/filter_graph.h"
#include "winport/mjpeg_decoder.h"
#include "winport/null_renderer.h"
#include "winport/reference_clock.h"
#include "winport/sample_grabber.h"

namespace winport::detail {

void RegisterPlatformClasses() {
    AddPlatformClass(CLSID_FilterGraph, FactoryOf<FilterGraph>());
    AddPlatformClass(CLSID_CaptureGraphBuilder2, FactoryOf<CaptureGraphBuilder>());
    AddPlatformClass(CLSID_SystemDeviceEnum, FactoryOf<DeviceEnumerator>());
    AddPlatformClass(CLSID_SampleGrabber, FactoryOf<SampleGrabber>());
    AddPlatformClass(CLSID_NullRenderer, FactoryOf<NullRenderer>());
    AddPlatformClass(CLSID_Colour, FactoryOf<ColourConverter>());
    AddPlatformClass(CLSID_MjpegDec, FactoryOf<MjpegDecoder>());
    AddPlatformClass(CLSID_SystemClock, FactoryOf<SystemReferenceClock>());
    // The two converters are registered a second time, with a display name, under the CLSIDs used
    // above; a CLSID changed in one place must change in the other.
    RegisterConverter(CLSID_Colour, L"Color Space Converter");
    RegisterConverter(CLSID_MjpegDec, L"MJPEG Decompressor");
    RegisterAudioEndpointClasses();
    RegisterVideoRenderer();
}

void NamePlatformInterfaces() {
    struct Named {
        GUID iid;
        const char* name;
    };
    // The table is static and its names are string literals, so the name pointers stay valid after
    // the call. Nothing compares an IID with its text: keep each pair in step by hand.
    static const Named kNames[] = {
        {IID_IUnknown, "IUnknown"},
        {IID_IDispatch, "IDispatch"},
        {IID_IPersist, "IPersist"},
        {IID_IReferenceClock, "IReferenceClock"},
        {IID_IMediaFilter, "IMediaFilter"},
        {IID_IBaseFilter, "IBaseFilter"},
        {IID_IEnumPins, "IEnumPins"},
        {IID_IEnumMediaTypes, "IEnumMediaTypes"},
        {IID_IPin, "IPin"},
        {IID_IMediaSample, "IMediaSample"},
        {IID_IMemAllocator, "IMemAllocator"},
        {IID_IMemInputPin, "IMemInputPin"},
        {IID_IEnumFilters, "IEnumFilters"},
        {IID_IFilterGraph, "IFilterGraph"},
        {IID_IGraphBuilder, "IGraphBuilder"},
        {IID_IFilterGraph2, "IFilterGraph2"},
        {IID_IMediaControl, "IMediaControl"},
        {IID_IMediaEvent, "IMediaEvent"},
        {IID_IMediaEventEx, "IMediaEventEx"},
        {IID_IMediaEventSink, "IMediaEventSink"},
        {IID_ICaptureGraphBuilder2, "ICaptureGraphBuilder2"},
        {IID_IKsPropertySet, "IKsPropertySet"},
        {IID_IAMStreamConfig, "IAMStreamConfig"},
        {IID_IAMVideoControl, "IAMVideoControl"},
        {IID_IAMBufferNegotiation, "IAMBufferNegotiation"},
        {IID_IAMAudioInputMixer, "IAMAudioInputMixer"},
        {IID_ISampleGrabberCB, "ISampleGrabberCB"},
        {IID_ISampleGrabber, "ISampleGrabber"},
        {IID_IEnumMoniker, "IEnumMoniker"},
        {IID_ICreateDevEnum, "ICreateDevEnum"},
        {IID_IPersistStream, "IPersistStream"},
        {IID_IMoniker, "IMoniker"},
        {IID_IPropertyBag, "IPropertyBag"},
    };
    for (const Named& n : kNames) NameInterface(n.iid, n.name);
}

}  // namespace winport::detail
