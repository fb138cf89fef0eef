#include "device/capture/mute_video_source.h"

#include "platform/log.h"
#include "platform/worker_thread.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kPictureSide = 240;
constexpr int kPictureRowBytes = kPictureSide * 3;
constexpr size_t kPictureFileBytes = size_t{kPictureRowBytes} * kPictureSide;  // 172800
constexpr DWORD kStopWaitMs = 5000;

// The still frame and its length travel together: a delivery holds its own
// reference, so a size change never frees or shortens the frame under it.
using StillFrame = std::shared_ptr<std::vector<BYTE>>;

std::atomic<CallbackHandler*> g_MuteCallbackHandler{nullptr};
int32_t g_MuteWidth = 0;
int32_t g_MuteHeight = 0;
int64_t g_MuteFrameBytes = 0;
std::mutex g_MutePictureMutex;  // held only to copy or replace the pointer
StillFrame g_MutePicture;
HANDLE g_MuteThread = nullptr;
std::atomic<bool> g_MuteRunning{true};
std::atomic<int32_t> g_MuteFrameRate{1};

StillFrame CurrentPicture() {
    std::lock_guard<std::mutex> lock(g_MutePictureMutex);
    return g_MutePicture;
}

void PublishPicture(StillFrame picture) {
    StillFrame previous;
    std::lock_guard<std::mutex> lock(g_MutePictureMutex);
    previous.swap(g_MutePicture);
    g_MutePicture = std::move(picture);
}

void StoreSize(int width, int height) {
    g_MuteWidth = width;
    g_MuteHeight = height;
    g_MuteFrameBytes = int64_t{width} * height * 3;
}

// Copies the picture centred across the width, starting one row above the
// vertically centred position. In a frame smaller than the picture only the
// part that lies inside the frame is copied.
void PlacePicture(const std::vector<BYTE>& picture, std::vector<BYTE>* frame) {
    const int64_t frameRowBytes = int64_t{g_MuteWidth} * 3;
    const int left = (g_MuteWidth - kPictureSide) / 2;
    const int firstRow = (g_MuteHeight - kPictureSide) / 2 - 1;
    const int fromColumn = left < 0 ? -left : 0;
    const int toColumn = left + kPictureSide > g_MuteWidth ? g_MuteWidth - left : kPictureSide;
    for (int i = 0; i < kPictureSide; ++i) {
        const int row = firstRow + i;
        if (row < 0 || row >= g_MuteHeight || fromColumn >= toColumn) continue;
        const BYTE* from = picture.data() + size_t{kPictureRowBytes} * i + size_t(fromColumn) * 3;
        BYTE* to = frame->data() + row * frameRowBytes + int64_t{left + fromColumn} * 3;
        std::copy(from, from + size_t(toColumn - fromColumn) * 3, to);
    }
}

// Builds the still frame for g_MuteWidth x g_MuteHeight and publishes it; a
// failure publishes none. Runs under the source's lock.
int LoadMutePicture() {
    PublishPicture(nullptr);
    if (g_MuteWidth <= 0 || g_MuteHeight <= 0 || g_MuteFrameBytes > INT32_MAX) return -1;
    FILE* file = std::fopen("cam_mute.raw", "rb");
    if (!file) return -1;
    std::vector<BYTE> picture(kPictureFileBytes, 0);  // black past a short file's end
    size_t read = std::fread(picture.data(), 1, picture.size(), file);
    std::fclose(file);
    if (read == 0) return -1;
    auto frame = std::make_shared<std::vector<BYTE>>(static_cast<size_t>(g_MuteFrameBytes), 0);
    PlacePicture(picture, frame.get());
    PublishPicture(std::move(frame));
    return 0;
}

// Sleeps in 1 ms steps until the deadline; a stop ends the wait early.
void WaitUntil(DWORD deadline) {
    while (g_MuteRunning && static_cast<int32_t>(timeGetTime() - deadline) < 0) Sleep(1);
}

}  // namespace

CMuteVideoSource::CMuteVideoSource(CallbackHandler* handler, int width, int height, int) {
    CAutoLock lock(&m_Lock);
    g_MuteCallbackHandler = handler;
    StoreSize(width, height);
    if (LoadMutePicture() == 0) g_MuteFrameRate = 1;
}

CMuteVideoSource::~CMuteVideoSource() {
    CAutoLock lock(&m_Lock);
    Stop();
    PublishPicture(nullptr);
}

HRESULT CMuteVideoSource::Start() {
    CAutoLock lock(&m_Lock);
    if (g_MuteThread) return S_OK;
    g_MuteRunning = true;
    g_MuteThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, SendMuteSourceThread, nullptr, 0, nullptr));
    return g_MuteThread ? S_OK : E_FAIL;
}

HRESULT CMuteVideoSource::Stop() {
    CAutoLock lock(&m_Lock);
    if (g_MuteThread) {
        g_MuteRunning = false;
        platform::StopWorkerThread(&g_MuteThread, kStopWaitMs, "[DevCtrl] - Forcefully closed SendMuteSource Thread.");
    }
    return S_OK;
}

HRESULT CMuteVideoSource::SetResolution(int width, int height) {
    CAutoLock lock(&m_Lock);
    StoreSize(width, height);
    return LoadMutePicture() == 0 ? S_OK : E_FAIL;
}

unsigned SendMuteSourceThread(void*) {
    DataBaseLog_Printf("[DevCtrl] + Create SendMuteSource Thread.");
    while (g_MuteRunning) {
        const DWORD start = timeGetTime();
        StillFrame picture = CurrentPicture();
        if (CallbackHandler* handler = g_MuteCallbackHandler)
            handler->BufferCB(0.0, picture ? picture->data() : nullptr,
                              picture ? static_cast<LONG>(picture->size()) : 0);
        picture.reset();
        const DWORD elapsed = timeGetTime() - start;
        const int32_t rate = g_MuteFrameRate;
        if (rate != 0 && DWORD(1000 / rate) > elapsed) WaitUntil(timeGetTime() + (DWORD(1000 / rate) - elapsed));
    }
    return 0;
}
