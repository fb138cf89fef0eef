// The receiving side: decoders for the host's windows, the audio decoder and
// the streaming loudspeaker output that shares the echo canceller.
#pragma once

#include "api/orvane.h"

// The decoded-audio sink: each block plays as one render cell; a null block
// only checks the ring. Always 0.
int ORVANE_CALL DeviceCont_renderDecodedAudio(const void* pcm, int bytes);

// Takes the loudspeaker output out and destroys it, releasing its share of the canceller.
void DeviceCont_closeAudioRender();
