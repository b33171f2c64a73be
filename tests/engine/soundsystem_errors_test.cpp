/*
 * Checks the line that bass_error_meaning gives under a music loading error. The listed file codes
 * get fixed texts naming the code and its cause, and numbers outside the library's codes get a
 * fallback line. Every code from BASS_OK to BASS_ERROR_UNKNOWN must map to a named meaning of its
 * own.
 */
#include "audio/bass.h"
#include "sound/soundsystem_common.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The line under "Error loading music: ..." that tells the person reading the log what went wrong.
TEST(bass_error_meaning, names_the_code_and_says_why) {
    const std::pair<int, std::string> cases[] = {
        {BASS_ERROR_FILE_OPEN,
         "Error code 6 is BASS_ERROR_FILE_OPEN: the file cannot be opened or read (missing, a folder, no access)"},
        {BASS_ERROR_FILE_FORMAT,
         "Error code 7 is BASS_ERROR_FILE_FORMAT: not a WAV or Ogg Vorbis file, or an empty one"},
        {BASS_ERROR_CORRUPT, "Error code 8 is BASS_ERROR_CORRUPT: the file is damaged or cut short"},
        {BASS_ERROR_UNSUPPORTED,
         "Error code 9 is BASS_ERROR_UNSUPPORTED: an encoding, channel layout or sample rate that is not played, or "
         "streams interleaved in one file"},
        {BASS_ERROR_TOO_LARGE, "Error code 10 is BASS_ERROR_TOO_LARGE: the music is too long or the file too large"},
        {BASS_ERROR_MEMORY, "Error code 11 is BASS_ERROR_MEMORY: out of memory"},
        {99, "Error code 99 is no code of the audio library"},
        {-1, "Error code -1 is no code of the audio library"},
    };
    // 99 and -1 lie outside the library's codes and share the fallback wording.
    for (const auto& [code, line] : cases) EXPECT_EQ(bass_error_meaning(code), line);

    // Every code the library gives has a meaning of its own.
    std::set<std::string> lines;
    for (int code = BASS_OK; code <= BASS_ERROR_UNKNOWN; ++code) {
        const std::string line = bass_error_meaning(code);
        EXPECT_NE(line.find(" is BASS_"), std::string::npos) << line;
        // Keeping only the text from " is " onward drops the differing code number, so two codes
        // with the same meaning would merge in the set and fail the size check.
        lines.insert(line.substr(line.find(" is ")));
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(BASS_ERROR_UNKNOWN + 1));
}

}  // namespace
