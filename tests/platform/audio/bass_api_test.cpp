// The audio library through its DLL: what the sound system relies on.
#include "audio/bass.h"

#include <gtest/gtest.h>

namespace {

TEST(bass_api, init_and_free_pair_up) {
    ASSERT_TRUE(BASS_Init(BASS_DEVICE_DEFAULT, 44100, BASS_DEVICE_PLAYED_POSITION, nullptr, nullptr));
    EXPECT_EQ(BASS_IsStarted(), 1u);
    EXPECT_FALSE(BASS_Init(BASS_DEVICE_DEFAULT, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_TRUE(BASS_Free());
    EXPECT_EQ(BASS_IsStarted(), 0u);
    // The sound system frees twice on shutdown.
    EXPECT_FALSE(BASS_Free());
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOT_INIT);
}

}  // namespace
