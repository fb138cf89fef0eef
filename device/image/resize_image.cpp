#include "device/image/resize_image.h"

#include "libs/imagekit/imagekit.h"

#include <memory>
#include <mutex>
#include <vector>

namespace {

using imagekit::Size;

// The resize plan and working memory of a resize, kept while the sizes and
// the level stay: the scaler's set-up can cost more than the resize itself.
class KeptResize {
public:
    ~KeptResize() { Release(); }

    bool Matches(int level, Size src, Size dst) const {
        return plan_ && level_ == level && src_.width == src.width && src_.height == src.height &&
               dst_.width == dst.width && dst_.height == dst.height;
    }

    // Runs the kit's set-up for the level; 0 or the status to answer.
    int Make(int level, Size src, Size dst) {
        Release();
        int planBytes = 0, initBytes = 0;
        if (int status = imagekit::GetResizeSize(src, dst, level, 0, &planBytes, &initBytes)) return status;
        auto* plan = reinterpret_cast<imagekit::ResizePlan*>(imagekit::AllocBytes(planBytes));
        uint8_t* init = imagekit::AllocBytes(initBytes);
        if (!plan || !init) {
            imagekit::Free(plan);
            imagekit::Free(init);
            return -4;
        }
        int status = 0;
        switch (level) {
            case 1: status = imagekit::InitResizeNearest(src, dst, plan); break;
            case 2: status = imagekit::InitResizeLinear(src, dst, plan); break;
            case 6: status = imagekit::InitResizeCubic(src, dst, 3.0f, 3.0f, plan, init); break;
            case 8: status = imagekit::InitResizeSuper(src, dst, plan); break;
            case 16: status = imagekit::InitResizeLanczos(src, dst, 3, plan, init); break;
            default:
                imagekit::Free(plan);
                imagekit::Free(init);
                return -5;
        }
        imagekit::Free(init);
        if (status != 0) {
            imagekit::Free(plan);
            return status;
        }
        int bufferBytes = 0;
        status = imagekit::GetResizeBufferSize(plan, dst, 3, &bufferBytes);
        uint8_t* buffer = status == 0 ? imagekit::AllocBytes(bufferBytes) : nullptr;
        if (!buffer) {
            imagekit::ReleaseResizePlan(plan);
            imagekit::Free(plan);
            return status != 0 ? status : -4;
        }
        level_ = level;
        src_ = src;
        dst_ = dst;
        plan_ = plan;
        buffer_ = buffer;
        return 0;
    }

    int Resize(const BYTE* src, int srcStep, BYTE* dst, int dstStep) const {
        constexpr imagekit::Point origin{0, 0};
        constexpr auto replicate = imagekit::kBorderReplicate;
        switch (level_) {
            case 1: return imagekit::ResizeNearest(src, srcStep, dst, dstStep, origin, dst_, plan_, buffer_);
            case 2: return imagekit::ResizeLinear(src, srcStep, dst, dstStep, origin, dst_, replicate, plan_, buffer_);
            case 6: return imagekit::ResizeCubic(src, srcStep, dst, dstStep, origin, dst_, replicate, plan_, buffer_);
            case 8: return imagekit::ResizeSuper(src, srcStep, dst, dstStep, origin, dst_, plan_, buffer_);
            default:
                return imagekit::ResizeLanczos(src, srcStep, dst, dstStep, origin, dst_, replicate, plan_, buffer_);
        }
    }

private:
    void Release() {
        imagekit::ReleaseResizePlan(plan_);
        imagekit::Free(plan_);
        imagekit::Free(buffer_);
        plan_ = nullptr;
        buffer_ = nullptr;
    }

    int level_ = 0;
    Size src_{0, 0};
    Size dst_{0, 0};
    imagekit::ResizePlan* plan_ = nullptr;
    uint8_t* buffer_ = nullptr;
};

// The last few resizes' set-ups, one per source in use. Not kept per thread:
// a thread-local object with a destructor would keep the library mapped at an
// unload while a streaming thread runs. A resize takes its set-up out, so two
// threads never share one.
constexpr size_t kKeptResizes = 4;
std::mutex g_KeptMutex;
std::vector<std::unique_ptr<KeptResize>> g_Kept;  // the most recent last

std::unique_ptr<KeptResize> TakeKept(int level, Size src, Size dst) {
    std::lock_guard<std::mutex> lock(g_KeptMutex);
    for (auto it = g_Kept.begin(); it != g_Kept.end(); ++it) {
        if ((*it)->Matches(level, src, dst)) {
            std::unique_ptr<KeptResize> kept = std::move(*it);
            g_Kept.erase(it);
            return kept;
        }
    }
    return std::make_unique<KeptResize>();
}

void PutBack(std::unique_ptr<KeptResize> kept) {
    std::unique_ptr<KeptResize> oldest;
    std::lock_guard<std::mutex> lock(g_KeptMutex);
    g_Kept.push_back(std::move(kept));
    if (g_Kept.size() > kKeptResizes) {
        oldest = std::move(g_Kept.front());
        g_Kept.erase(g_Kept.begin());
    }
}

}  // namespace

int ResizeImage(int level, const BYTE* src, int srcStep, BYTE* dst, int dstStep, int srcWidth, int srcHeight,
                int dstWidth, int dstHeight) {
    if (level == 8 && (srcWidth < dstWidth || srcHeight < dstHeight)) level = 2;
    const Size srcSize{srcWidth, srcHeight};
    const Size dstSize{dstWidth, dstHeight};
    std::unique_ptr<KeptResize> kept = TakeKept(level, srcSize, dstSize);
    if (!kept->Matches(level, srcSize, dstSize)) {
        if (int status = kept->Make(level, srcSize, dstSize)) return status;
    }
    const int status = kept->Resize(src, srcStep, dst, dstStep);
    PutBack(std::move(kept));
    return status;
}
