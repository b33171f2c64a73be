#include "audio/ogg_pages.h"

#include "audio/bass.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace audio {
namespace {

constexpr std::size_t page_header_bytes = 27;
constexpr uint8_t continued_packet_flag = 1;
constexpr uint8_t begin_of_stream_flag = 2;
constexpr uint8_t end_of_stream_flag = 4;
// A lacing value below this ends a packet.
constexpr uint8_t whole_segment = 255;
constexpr std::size_t vorbis_header_packets = 3;
constexpr std::size_t max_page_bytes = page_header_bytes + 255 + 255 * 255;
// Beyond this, a jump in the pages' numbers says nothing about how much was lost.
constexpr uint32_t max_missing_pages = 1u << 16;

std::unexpected<audio_error_t> error(int code, std::string text) {
    return std::unexpected(audio_error_t{code, "Ogg Vorbis: " + std::move(text)});
}

uint32_t read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected, starting at 0.
const std::array<uint32_t, 256>& crc_table() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

uint32_t page_crc(std::span<const uint8_t> page) {
    const auto& table = crc_table();
    uint32_t crc = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        // The stored checksum itself counts as zeros.
        const uint8_t byte = (i >= 22 && i < 26) ? 0 : page[i];
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc;
}

enum class page_check_t { whole, not_a_page, cut_short, other_version, bad_checksum };

struct checked_page_t {
    page_check_t check = page_check_t::not_a_page;
    std::size_t bytes = 0;  // the page's length, once its lengths fit in the file
};

checked_page_t check_page(std::span<const uint8_t> rest) {
    const uint8_t* p = rest.data();
    if (rest.size() < 4 || std::memcmp(p, "OggS", 4) != 0) return {page_check_t::not_a_page};
    if (rest.size() < page_header_bytes) return {page_check_t::cut_short};
    if (p[4] != 0) return {page_check_t::other_version};
    const std::size_t segments = p[26];
    if (rest.size() < page_header_bytes + segments) return {page_check_t::cut_short};
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += p[page_header_bytes + i];
    const std::size_t page_bytes = page_header_bytes + segments + body;
    if (rest.size() < page_bytes) return {page_check_t::cut_short};
    if (page_crc(rest.first(page_bytes)) != read32(p + 22)) return {page_check_t::bad_checksum, page_bytes};
    return {page_check_t::whole, page_bytes};
}

// The offset of the next whole page at or after `from`, or the file's size when there is none.
// Each candidate's checksum costs up to 64 KB: `budget` bounds the bytes checked, so that a file
// of capture patterns alone cannot keep the search going for long.
std::size_t next_whole_page(std::span<const uint8_t> bytes, std::size_t from, std::size_t& budget) {
    static constexpr uint8_t capture[] = {'O', 'g', 'g', 'S'};
    for (auto at = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size()));;) {
        at = std::search(at, bytes.end(), std::begin(capture), std::end(capture));
        if (at == bytes.end()) return bytes.size();
        const std::size_t offset = static_cast<std::size_t>(at - bytes.begin());
        const checked_page_t page = check_page(bytes.subspan(offset));
        if (page.check == page_check_t::whole) return offset;
        if (page.bytes >= budget) return bytes.size();
        budget -= page.bytes;
        ++at;
    }
}

std::string at_byte(std::size_t at) {
    return "at byte " + std::to_string(at);
}

// Walks the pages in file order, sorting the whole ones into streams and runs.
class layout_walk_t {
public:
    explicit layout_walk_t(std::span<const uint8_t> bytes)
        : bytes_(bytes), crc_budget_(bytes.size() + (std::size_t{1} << 20)) {}

    std::expected<ogg_layout_t, audio_error_t> walk() {
        for (std::size_t at = 0; at < bytes_.size();) {
            const checked_page_t page = check_page(bytes_.subspan(at));
            if (page.check == page_check_t::whole) {
                auto taken = take({at, bytes_.subspan(at, page.bytes)});
                if (!taken) return std::unexpected(std::move(taken.error()));
                at += page.bytes;
                continue;
            }
            const std::size_t next = next_whole_page(bytes_, at + 1, crc_budget_);
            layout_.damage.push_back(describe(page.check, at, next));
            lost_ += next - at;
            at = next;
        }
        if (stream_open_ && lost_ == 0) {
            layout_.damage.push_back("the file ends before the stream's last page, " + at_byte(bytes_.size()));
        }
        layout_.end_lost = stream_open_;
        if (layout_.streams.empty()) {
            if (layout_.damage.empty()) return error(BASS_ERROR_FILE_FORMAT, "no pages");
            return error(BASS_ERROR_CORRUPT, layout_.damage.front());
        }
        return std::move(layout_);
    }

private:
    std::string describe(page_check_t check, std::size_t at, std::size_t next) const {
        const bool to_the_end = next == bytes_.size();
        switch (check) {
            case page_check_t::not_a_page:
                if (to_the_end && !stream_open_ && !layout_.streams.empty()) {
                    return std::to_string(next - at) + " bytes after the last page, " + at_byte(at);
                }
                return std::to_string(next - at) + " bytes that are no page, " + at_byte(at);
            case page_check_t::cut_short:
                if (to_the_end) return "the file ends inside the page that begins " + at_byte(at);
                return "the page " + at_byte(at) + " is damaged (its lengths run past the file)";
            case page_check_t::other_version:
                return "the page " + at_byte(at) + " is damaged (its version is not 0)";
            case page_check_t::bad_checksum:
            case page_check_t::whole:
                break;
        }
        return "the page " + at_byte(at) + " fails its checksum";
    }

    ogg_stream_t& stream() { return layout_.streams.back(); }

    void begin_stream(uint32_t serial) {
        layout_.streams.emplace_back();
        stream().runs.emplace_back();
        stream_open_ = true;
        serial_ = serial;
    }

    std::expected<void, audio_error_t> take(const ogg_page_t& page) {
        const uint8_t flags = page.bytes[5];
        const uint32_t serial = read32(page.bytes.data() + 14);
        const bool begins = (flags & begin_of_stream_flag) != 0;
        const bool after_loss = lost_ > 0;
        if (!stream_open_ || (after_loss && begins)) {
            // After a loss, a stream that begins ends the open one, whose last page was lost.
            if (!begins) return lose(page, after_loss ? "" : "the page " + at_byte(page.at) + " begins no stream");
            begin_stream(serial);
        } else if (serial == serial_ && !begins) {
            note_missing_pages(page);
            if (lost_ > 0) stream().runs.push_back({{}, lost_});
        } else if (after_loss) {
            // A page of a stream whose beginning was lost.
            return lose(page, "");
        } else {
            // Streams interleaved page by page (a video's sound beside its pictures, say).
            return error(BASS_ERROR_UNSUPPORTED, "the page " + at_byte(page.at) + " begins another stream before " +
                                                     "the last one ended: only one stream at a time plays");
        }
        stream().runs.back().pages.push_back(page);
        sequence_ = read32(page.bytes.data() + 18);
        lost_ = 0;
        if (flags & end_of_stream_flag) stream_open_ = false;
        return {};
    }

    // Pages numbered past the one expected were lost whole; each held at most a page's bytes.
    void note_missing_pages(const ogg_page_t& page) {
        const uint32_t missing = read32(page.bytes.data() + 18) - sequence_ - 1;
        if (missing == 0 || lost_ > 0) return;
        if (missing > max_missing_pages) {
            layout_.damage.push_back("the page " + at_byte(page.at) + " is out of order");
        } else {
            layout_.damage.push_back(std::to_string(missing) + (missing == 1 ? " page" : " pages") +
                                     " missing before the page " + at_byte(page.at));
        }
        lost_ = std::size_t{std::min(missing, max_missing_pages)} * max_page_bytes;
    }

    std::expected<void, audio_error_t> lose(const ogg_page_t& page, std::string damage) {
        if (!damage.empty()) layout_.damage.push_back(std::move(damage));
        lost_ += page.bytes.size();
        return {};
    }

    std::span<const uint8_t> bytes_;
    std::size_t crc_budget_;
    ogg_layout_t layout_;
    bool stream_open_ = false;
    uint32_t serial_ = 0;
    uint32_t sequence_ = 0;  // the number of the open stream's last page
    std::size_t lost_ = 0;   // bytes lost since the last page taken
};

// A point between two segments of a run of pages: before segment `segment` of page `page`.
struct cut_t {
    std::size_t page = 0;
    std::size_t segment = 0;
};

std::size_t segment_count(const ogg_page_t& page) {
    return page.bytes[26];
}
uint8_t lacing(const ogg_page_t& page, std::size_t segment) {
    return page.bytes[page_header_bytes + segment];
}

// Just after the `count`-th packet end at or after `from`; nothing when there are fewer.
std::optional<cut_t> after_packet_ends(const std::vector<ogg_page_t>& pages, cut_t from, std::size_t count) {
    for (std::size_t p = from.page; p < pages.size(); ++p) {
        for (std::size_t s = p == from.page ? from.segment : 0; s < segment_count(pages[p]); ++s) {
            if (lacing(pages[p], s) < whole_segment && --count == 0) return cut_t{p, s + 1};
        }
    }
    return std::nullopt;
}

// Just after the run's last packet end; nothing when no packet ends in it.
std::optional<cut_t> after_last_packet_end(const std::vector<ogg_page_t>& pages) {
    for (std::size_t p = pages.size(); p-- > 0;) {
        for (std::size_t s = segment_count(pages[p]); s-- > 0;) {
            if (lacing(pages[p], s) < whole_segment) return cut_t{p, s + 1};
        }
    }
    return std::nullopt;
}

void reseal(std::span<uint8_t> page) {
    const uint32_t crc = page_crc(page);
    for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// Segments [first, end) of a page, as a page of their own. A page that no longer begins with
// the rest of a packet says so.
void put_segments(std::vector<uint8_t>& out, const ogg_page_t& page, std::size_t first, std::size_t end) {
    if (first == end) return;
    const std::size_t segments = segment_count(page);
    if (first == 0 && end == segments) {
        out.insert(out.end(), page.bytes.begin(), page.bytes.end());
        return;
    }
    std::size_t body = page_header_bytes + segments, length = 0;
    for (std::size_t s = 0; s < first; ++s) body += lacing(page, s);
    for (std::size_t s = first; s < end; ++s) length += lacing(page, s);
    const std::size_t start = out.size();
    out.insert(out.end(), page.bytes.begin(), page.bytes.begin() + page_header_bytes);
    if (first > 0) out[start + 5] &= static_cast<uint8_t>(~continued_packet_flag);
    out[start + 26] = static_cast<uint8_t>(end - first);
    const auto lacings = page.bytes.begin() + static_cast<std::ptrdiff_t>(page_header_bytes);
    out.insert(out.end(), lacings + static_cast<std::ptrdiff_t>(first), lacings + static_cast<std::ptrdiff_t>(end));
    const auto data = page.bytes.begin() + static_cast<std::ptrdiff_t>(body);
    out.insert(out.end(), data, data + static_cast<std::ptrdiff_t>(length));
    reseal(std::span<uint8_t>(out).subspan(start));
}

// The pages between two cuts of a run.
void put_between(std::vector<uint8_t>& out, const std::vector<ogg_page_t>& pages, cut_t from, cut_t to) {
    for (std::size_t p = from.page; p <= to.page && p < pages.size(); ++p) {
        const std::size_t first = p == from.page ? from.segment : 0;
        const std::size_t end = p == to.page ? to.segment : segment_count(pages[p]);
        if (first < end) put_segments(out, pages[p], first, end);
    }
}

bool before(cut_t a, cut_t b) {
    return a.page < b.page || (a.page == b.page && a.segment < b.segment);
}

}  // namespace

bool looks_like_ogg(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) == 0;
}

std::expected<ogg_layout_t, audio_error_t> ogg_layout(std::span<const uint8_t> bytes) {
    return layout_walk_t(bytes).walk();
}

std::vector<uint8_t> decodable_run(const ogg_stream_t& stream, std::size_t index) {
    const std::vector<ogg_page_t>& pages = stream.runs.at(index).pages;
    if (pages.empty()) return {};
    std::vector<uint8_t> out;
    cut_t from;
    if (index > 0) {
        const std::vector<ogg_page_t>& first_run = stream.runs.front().pages;
        const auto headers_end = after_packet_ends(first_run, {}, vorbis_header_packets);
        if (!headers_end) return {};
        put_between(out, first_run, {}, *headers_end);
        if (pages.front().bytes[5] & continued_packet_flag) {
            const auto after_lost_packet = after_packet_ends(pages, {}, 1);
            if (!after_lost_packet) return {};
            from = *after_lost_packet;
        }
    }
    // A run that ends with the stream's last page is whole; any other ends where the damage
    // begins, and its last packet may go on into what was lost.
    cut_t to{pages.size() - 1, segment_count(pages.back())};
    if (!(pages.back().bytes[5] & end_of_stream_flag)) {
        const auto last_end = after_last_packet_end(pages);
        if (!last_end) return {};
        to = *last_end;
    }
    if (!before(from, to)) return {};
    put_between(out, pages, from, to);
    return out;
}

}  // namespace audio
