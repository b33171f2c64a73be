#pragma once

// The page structure of an Ogg file, checked before a decoder sees any of it: capture pattern,
// version, lengths and checksums. A file damaged in places (a page that fails its checksum or is
// missing, a file cut short, bytes that are no page) is split into the runs of whole pages between
// the damage, so that what is whole still plays; where the damage lies is described for a warning.
// Platform-free.

#include "audio/audio_data.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace audio {

bool looks_like_ogg(std::span<const uint8_t> bytes);

// One page whose header and checksum checked out.
struct ogg_page_t {
    std::size_t at = 0;              // offset in the file
    std::span<const uint8_t> bytes;  // the whole page, header included
};

// Pages of one logical stream with nothing lost between them.
struct ogg_run_t {
    std::vector<ogg_page_t> pages;
    // The pages of the stream lost between its previous run and this one, as their numbers say,
    // or as many as the bytes lost would make when the numbers say nothing (out of order).
    std::size_t lost_pages = 0;
};

// The first run begins the stream (its first page is the stream's first); when the stream's
// last page is among them, the last run ends with it.
struct ogg_stream_t {
    std::vector<ogg_run_t> runs;
};

struct ogg_layout_t {
    std::vector<ogg_stream_t> streams;  // chained one after another, in file order
    std::vector<std::string> damage;    // where the file is damaged, in file order
    // The music's own end is not in the file: the last stream's last page is missing, pages after
    // it were lost (a stream that follows), or the search past damage gave up.
    bool end_lost = false;
};

// Refuses a file without a single whole page (BASS_ERROR_CORRUPT, or BASS_ERROR_FILE_FORMAT when
// it is no Ogg at all), and streams interleaved page by page (BASS_ERROR_UNSUPPORTED: only one
// stream at a time plays). A stream that another begins after, with no page of its own after
// that, lost its end: it ends there. A page written twice in a row is taken once.
std::expected<ogg_layout_t, audio_error_t> ogg_layout(std::span<const uint8_t> bytes);

// The most a stream's position moves from one page to the next within its runs, in frames: how far
// its music goes on over a page, as the stream itself shows it.
uint64_t largest_position_step(const ogg_stream_t& stream);

// Run `index` of a stream as a stream a decoder can start on: for a run after the first, the
// stream's header pages go first and a packet that began on a lost page is left out; a last
// packet cut off by the damage after the run is left out too. Empty when the first run does not
// hold the stream's three header packets or nothing of the run is left.
std::vector<uint8_t> decodable_run(const ogg_stream_t& stream, std::size_t index);

}  // namespace audio
