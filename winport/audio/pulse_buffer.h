// A DirectSound buffer that plays into a PulseAudio sink: a playback stream
// that takes the looping buffer's bytes from the write cursor on as the
// server asks for them. The write cursor is the next byte to go to the
// server; the play cursor lags it by what the server holds but has not yet
// played. Stopped, the stream is corked and keeps what it holds. The
// buffer's volume is the stream's volume on the server. When the sink goes
// away, the buffer stops and the calls that need the device answer
// DSERR_NODRIVER.
#pragma once

#include "winport/audio/buffer_core.h"

#include <memory>
#include <string>

namespace winport {

// Null when the server or the sink cannot be had.
std::shared_ptr<BufferCore> MakePulseBuffer(const std::string& sink, const WAVEFORMATEX& format, DWORD bytes,
                                            DWORD flags);

}  // namespace winport
