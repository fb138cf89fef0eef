// Gathers pieces of input into whole frames, so callers may pass a frame in
// parts; values beyond a completed frame start the next one.
#pragma once

#include <algorithm>

namespace g7221c {

template <typename Value, int Capacity>
class FrameGatherer {
public:
    void Start(int frameSize) {
        frameSize_ = frameSize;
        filled_ = 0;
    }

    // count must be 1 to the frame size. Returns the completed frame, valid
    // until the next call, or nullptr while the frame is incomplete.
    const Value* Add(const short* input, int count) {
        if (filled_ >= frameSize_) {
            std::copy(values_ + frameSize_, values_ + filled_, values_);
            filled_ -= frameSize_;
        }
        for (int i = 0; i < count; ++i) values_[filled_ + i] = static_cast<Value>(input[i]);
        filled_ += count;
        return filled_ >= frameSize_ ? values_ : nullptr;
    }

private:
    Value values_[2 * Capacity];
    int frameSize_ = Capacity;
    int filled_ = 0;
};

}  // namespace g7221c
