#include "device/capture/video_sample_callback.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Received {
    std::vector<std::vector<BYTE>> frames;
};

int Record(BYTE* rgb24, LONG bytes, void* user) {
    static_cast<Received*>(user)->frames.emplace_back(rgb24, rgb24 + bytes);
    return 0;
}

constexpr GUID kOtherInterface = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(CallbackHandlerTest, AnswersOnlyForItsOwnInterfacesWithoutCounting) {
    Received received;
    CallbackHandler handler(Record, &received);
    void* object = nullptr;
    EXPECT_EQ(handler.QueryInterface(IID_IUnknown, &object), S_OK);
    EXPECT_EQ(object, static_cast<ISampleGrabberCB*>(&handler));
    object = nullptr;
    EXPECT_EQ(handler.QueryInterface(IID_ISampleGrabberCB, &object), S_OK);
    EXPECT_EQ(object, static_cast<ISampleGrabberCB*>(&handler));
    object = &received;
    EXPECT_EQ(handler.QueryInterface(kOtherInterface, &object), E_NOINTERFACE);
    EXPECT_EQ(handler.QueryInterface(IID_IUnknown, nullptr), E_NOINTERFACE);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(handler.AddRef(), 1u);
        EXPECT_EQ(handler.Release(), 1u);
    }
    EXPECT_EQ(handler.SampleCB(0.0, nullptr), E_NOTIMPL);
}

TEST(CallbackHandlerTest, DeliversOnlyNonEmptyFramesToAFunctionWithUserData) {
    Received received;
    BYTE frame[6] = {1, 2, 3, 4, 5, 6};
    {
        CallbackHandler handler(Record, &received);
        EXPECT_EQ(handler.BufferCB(0.0, frame, 6), S_OK);
        EXPECT_EQ(handler.BufferCB(0.0, frame, 0), S_OK);
        EXPECT_EQ(handler.BufferCB(0.0, frame, -1), S_OK);
        EXPECT_EQ(handler.BufferCB(0.0, nullptr, 6), S_OK);
    }
    ASSERT_EQ(received.frames.size(), 1u);
    EXPECT_EQ(received.frames[0], std::vector<BYTE>(frame, frame + 6));

    CallbackHandler withoutUser(Record, nullptr);
    CallbackHandler withoutFunction(nullptr, &received);
    EXPECT_EQ(withoutUser.BufferCB(0.0, frame, 6), S_OK);
    EXPECT_EQ(withoutFunction.BufferCB(0.0, frame, 6), S_OK);
    EXPECT_EQ(received.frames.size(), 1u);
}

// Says when the whole object, down to its most derived part, is destroyed.
class WatchedHandler : public CallbackHandler {
public:
    WatchedHandler(Received* received, bool* destroyed) : CallbackHandler(Record, received), destroyed_(destroyed) {}
    ~WatchedHandler() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

TEST(CallbackHandlerTest, OwnersDeleteItThroughTheLockBase) {
    Received received;
    bool destroyed = false;
    CLockObject* owned = new WatchedHandler(&received, &destroyed);
    delete owned;  // the whole object goes; ASan also reports a size mismatch
    EXPECT_TRUE(destroyed);
}

}  // namespace
