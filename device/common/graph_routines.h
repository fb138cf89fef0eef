// Pin and media-type routines shared by the capture graphs of device control
// and the encoder and decoder graphs of codec control.
#pragma once

#include "winport/dshow.h"

// The filter's first pin of the direction, in the order of its pin
// enumerator, holding one reference for the caller; null when there is none
// (or the pins cannot be enumerated).
IPin* GetFirstPin(IBaseFilter* filter, PIN_DIRECTION direction);

// The same search with the platform's results: E_POINTER for a null filter or
// out pointer, the failure of enumerating or of a direction query, E_FAIL
// when no pin has the direction. *pin is written only on S_OK.
HRESULT GetPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin);

// Connects the upstream filter's first output pin to the downstream filter's
// first input pin through the graph's intelligent Connect; E_FAIL without a
// graph or either pin.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream);

// Frees the format block (when cbFormat is not 0) and the interface of a
// media type held in the caller's storage; the record can be reused.
void FreeMediaType(AM_MEDIA_TYPE& type);

// FreeMediaType, then frees the record itself: for media types that the
// platform allocated with the task allocator.
void DeleteMediaType(AM_MEDIA_TYPE* type);
