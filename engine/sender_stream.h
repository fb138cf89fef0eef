// The sending side: the video encoder for the current source and, with
// audio, the microphone capture that feeds the audio encoder.
#pragma once

#include "api/orvane.h"

// The host's record as the last sender start wrote it, kept to reopen the
// encoder when the source switches.
extern VideoEncodeParams g_SavedVideoParams;

// Takes the microphone capture out and destroys it, releasing its share of the canceller.
void DeviceCont_closeAudioCapture();
