// Shared by the video encoding path tests: codec control started on a manual
// clock with 1400-byte packets, COM and the components ready.
#pragma once

#include "camera_record.h"
#include "codec/codec_container.h"
#include "codec/video_encoding_path.h"
#include "components/component_classes.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "winport/kernel.h"

#include <gtest/gtest.h>

namespace video_encoding_test {

class EncodingPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        hostdb::ClearAllSettings();
        hostdb::SetSetting("//GUI/MaxPacketSize", "1400");
        hostdb::SetSetting("//Stream/BitrateCoef", "100");
        CodecCont_initCriticalSections();
        clock_.SetCounter(1000000000);  // a stamp of 0 means "none yet"
        clock_.SetTimerMs(100000);
        winport::SetClock(&clock_);
        ASSERT_EQ(CodecCont_init(), 0);
        RegisterComponentClasses();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    void TearDown() override {
        CodecCont_closeVideoEncoder();
        CoUninitialize();
        CodecCont_uninit();
        winport::SetClock(nullptr);
        CodecCont_deleteCriticalSections();
    }

    hostdb::LogCapture log_;
    winport::ManualClock clock_;
};

}  // namespace video_encoding_test
