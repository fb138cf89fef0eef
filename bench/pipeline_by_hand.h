// The frame pipeline's steps done by hand with libyuv and libswscale, for
// one source size and target: the canvas filled and the frame copied in
// (letterbox), the resize one byte plane at a time on libswscale's quick path
// for 8-bit planes (the kit's resize), split and merged
// by libyuv, then libyuv's RGB24ToI420 reading the rows bottom-up (the
// mirror, for free); a frame of the target size only that conversion. The
// scaler is made once.
#pragma once

#include "device/image/frame_pipeline.h"

#include <libyuv.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <vector>

struct Case {
    FrameSource source;
    int width, height;  // source frame
    int targetWidth, targetHeight;
    int level;
};

class ByHand {
public:
    explicit ByHand(const Case& c) : c_(c) {
        const float tw = float(c.targetWidth), th = float(c.targetHeight);
        aspect_ = int(std::nearbyintf(tw / th * float(c.height)));
        if (aspect_ > c.width) {
            canvasWidth_ = aspect_, canvasHeight_ = c.height;
            left_ = int(std::nearbyintf(float(aspect_ - c.width) * 0.5f));
        } else if (aspect_ < c.width) {
            canvasWidth_ = c.width, canvasHeight_ = int(std::nearbyintf(th / tw * float(c.width)));
            top_ = int(std::nearbyintf(float(canvasHeight_ - c.height) * 0.5f));
        }
        canvas_.resize(size_t(canvasWidth_) * 3 * canvasHeight_);
        resized_.resize(size_t(c.targetWidth) * 3 * c.targetHeight);
        yuv_.resize(resized_.size() / 2);
        const int sw = canvasWidth_ ? canvasWidth_ : c.width, sh = canvasWidth_ ? canvasHeight_ : c.height;
        const bool enlarged = sw < c.targetWidth || sh < c.targetHeight;
        const int flags = c.level == 8 && !enlarged ? SWS_AREA : c.level == 6 ? SWS_BICUBIC : SWS_BILINEAR;
        double cubic[2] = {3.0, 3.0};
        scaler_ = sws_getContext(sw, sh, AV_PIX_FMT_GRAY8, c.targetWidth, c.targetHeight, AV_PIX_FMT_GRAY8,
                                 flags | (c.level == 6 ? SWS_ACCURATE_RND : 0), nullptr, nullptr,
                                 c.level == 6 ? cubic : nullptr);
        for (int k = 0; k < 3; ++k) {
            from_[k].resize(size_t(sw) * sh);
            to_[k].resize(size_t(c.targetWidth) * c.targetHeight);
        }
    }
    ~ByHand() { sws_freeContext(scaler_); }

    void Run(const std::vector<uint8_t>& frame, int rowBytes) {
        const int w = c_.targetWidth, h = c_.targetHeight;
        uint8_t* y = yuv_.data();
        uint8_t* u = y + w * h;
        uint8_t* v = u + w * h / 4;
        if (int64_t(frame.size()) == int64_t(w) * h * 3) {
            libyuv::RGB24ToI420(frame.data(), w * 3, y, w, u, w / 2, v, w / 2, w, -h);
            return;
        }
        const uint8_t* source = frame.data();
        int step = rowBytes, sh = c_.height;
        if (canvasWidth_) {
            libyuv::SetPlane(canvas_.data(), canvasWidth_ * 3, canvasWidth_ * 3, canvasHeight_, 0);
            libyuv::CopyPlane(frame.data(), rowBytes, canvas_.data() + top_ * canvasWidth_ * 3 + left_ * 3,
                              canvasWidth_ * 3, c_.width * 3, c_.height);
            source = canvas_.data();
            step = canvasWidth_ * 3;
            sh = canvasHeight_;
        }
        const int sw = canvasWidth_ ? canvasWidth_ : c_.width;
        libyuv::SplitRGBPlane(source, step, from_[0].data(), sw, from_[1].data(), sw, from_[2].data(), sw, sw, sh);
        for (int k = 0; k < 3; ++k) {
            const uint8_t* in[1] = {from_[k].data()};
            uint8_t* out[1] = {to_[k].data()};
            sws_scale(scaler_, in, &sw, 0, sh, out, &w);
        }
        libyuv::MergeRGBPlane(to_[0].data(), w, to_[1].data(), w, to_[2].data(), w, resized_.data(), w * 3, w, h);
        libyuv::RGB24ToI420(resized_.data(), w * 3, y, w, u, w / 2, v, w / 2, w, -h);
    }

    // The planar picture made of the last frame.
    const std::vector<uint8_t>& Yuv() const { return yuv_; }

private:
    Case c_;
    int aspect_ = 0, canvasWidth_ = 0, canvasHeight_ = 0, top_ = 0, left_ = 0;
    std::vector<uint8_t> canvas_, resized_, yuv_;
    std::vector<uint8_t> from_[3], to_[3];  // the byte planes before and after the resize
    SwsContext* scaler_ = nullptr;
};

