#pragma once

// Ogg files taken apart into pages, changed and put together again with their checksums made
// right, so that a test's change, not a checksum, is what the reader meets; and a stream paged
// again so that its pages begin and end inside packets, which no encoder here writes.

#include "audio_test_helpers.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio_test {

inline constexpr uint8_t ogg_continued_packet = 1;
inline constexpr uint8_t ogg_first_page = 2;
inline constexpr uint8_t ogg_last_page = 4;

struct ogg_test_page_t {
    uint8_t flags = 0;
    int64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> lacing;  // one value a segment
    std::vector<uint8_t> body;
};

inline uint32_t read_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The pages of a file whose pages are all whole.
inline std::vector<ogg_test_page_t> split_pages(const std::vector<uint8_t>& ogg) {
    std::vector<ogg_test_page_t> pages;
    for (std::size_t at : page_starts(ogg)) {
        ogg_test_page_t page;
        page.flags = ogg[at + 5];
        page.granule = granule(ogg, at);
        page.serial = read_le32(&ogg[at + 14]);
        page.sequence = read_le32(&ogg[at + 18]);
        const std::size_t segments = ogg[at + 26];
        page.lacing.assign(ogg.begin() + static_cast<std::ptrdiff_t>(at + 27),
                           ogg.begin() + static_cast<std::ptrdiff_t>(at + 27 + segments));
        std::size_t body = 0;
        for (uint8_t l : page.lacing) body += l;
        const auto first = ogg.begin() + static_cast<std::ptrdiff_t>(at + 27 + segments);
        page.body.assign(first, first + static_cast<std::ptrdiff_t>(body));
        pages.push_back(std::move(page));
    }
    return pages;
}

// The Ogg checksum of a page whose checksum field holds zeros.
inline uint32_t ogg_crc(const uint8_t* bytes, std::size_t count) {
    uint32_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint32_t>(bytes[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

inline void put_page(std::vector<uint8_t>& out, const ogg_test_page_t& page) {
    const std::size_t start = out.size();
    put_id(out, "OggS");
    out.push_back(0);
    out.push_back(page.flags);
    put32(out, static_cast<uint32_t>(static_cast<uint64_t>(page.granule)));
    put32(out, static_cast<uint32_t>(static_cast<uint64_t>(page.granule) >> 32));
    put32(out, page.serial);
    put32(out, page.sequence);
    put32(out, 0);  // the checksum, made below
    out.push_back(static_cast<uint8_t>(page.lacing.size()));
    append(out, page.lacing);
    append(out, page.body);
    const uint32_t crc = ogg_crc(out.data() + start, out.size() - start);
    for (int i = 0; i < 4; ++i) out[start + 22 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
}

inline std::vector<uint8_t> join_pages(const std::vector<ogg_test_page_t>& pages) {
    std::vector<uint8_t> out;
    for (const auto& page : pages) put_page(out, page);
    return out;
}

// The index of the first page after the stream's three header packets: where its sound begins.
inline std::size_t first_sound_page(const std::vector<ogg_test_page_t>& pages) {
    std::size_t ended = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        for (uint8_t l : pages[p].lacing) ended += l < 255;
        if (ended >= 3) return p + 1;
    }
    return pages.size();
}

// The pages of sound paged again so that a page boundary falls inside a packet wherever it can:
// the first packet of each page but the first of sound, when it spans more than one segment, has
// its first half moved to the end of the page before. Packets, positions and page numbers stay
// as they were (each page still ends the same packets), so the stream decodes to the same sound.
inline std::vector<uint8_t> paged_inside_packets(const std::vector<uint8_t>& ogg) {
    auto pages = split_pages(ogg);
    for (std::size_t p = first_sound_page(pages); p + 1 < pages.size(); ++p) {
        ogg_test_page_t &page = pages[p], &next = pages[p + 1];
        if (next.flags & ogg_continued_packet) continue;
        std::size_t whole_segments = 0;  // of the next page's first packet, before its last
        while (whole_segments < next.lacing.size() && next.lacing[whole_segments] == 255) ++whole_segments;
        if (whole_segments == next.lacing.size()) continue;  // a packet that goes on past the next page
        const std::size_t moved = (whole_segments + 1) / 2;
        if (moved == 0 || page.lacing.size() + moved > 255) continue;
        const auto moved_bytes = static_cast<std::ptrdiff_t>(moved * 255);
        page.lacing.insert(page.lacing.end(), moved, 255);
        page.body.insert(page.body.end(), next.body.begin(), next.body.begin() + moved_bytes);
        next.lacing.erase(next.lacing.begin(), next.lacing.begin() + static_cast<std::ptrdiff_t>(moved));
        next.body.erase(next.body.begin(), next.body.begin() + moved_bytes);
        next.flags |= ogg_continued_packet;
    }
    return join_pages(pages);
}

}  // namespace audio_test
