#include "api/orvane.h"
#include "codec/codec_container.h"
#include "tests/support/module_locks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Statistics, WithoutDecodersTheRecordIsUntouched) {
    MediaStatistics out;
    std::memset(&out, 0x5A, sizeof out);
    MediaStatistics before = out;
    g_ReceivedAudioCode = 2;
    EXPECT_EQ(Orvane_getStatistics(&out), -1);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
    EXPECT_EQ(Orvane_getStatistics(nullptr), -1);
}

}  // namespace
