#include "audio/ogg_pages.h"

#include "audio/bass.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>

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

// Each candidate's checksum costs up to 64 KB, so a stretch of bytes that merely look like page
// starts could keep a search going for long: a search may check this many bytes of candidates
// before it gives up, enough to pass 64 false starts of the largest size. Each damaged stretch has
// its own, so that false starts in one do not leave the rest of the file unsearched; all searches
// together stay within the file's own size several times over.
constexpr std::size_t stretch_search_budget = 64 * max_page_bytes;
constexpr std::size_t file_search_budget_per_byte = 16;

// The end of a damaged stretch: the next whole page, or the file's end.
struct found_page_t {
    std::size_t at = 0;
    bool given_up = false;  // the search ran out of budget: the rest of the file was not searched
};

// Looks for whole pages past damage, each search within its stretch's budget and what is left of
// the file's.
class page_search_t {
public:
    explicit page_search_t(std::span<const uint8_t> bytes)
        : bytes_(bytes), file_budget_(stretch_search_budget + file_search_budget_per_byte * bytes.size()) {}

    // The next whole page at or after `from`.
    found_page_t next_whole_page(std::size_t from) {
        static constexpr uint8_t capture[] = {'O', 'g', 'g', 'S'};
        std::size_t budget = std::min(stretch_search_budget, file_budget_ - spent_);
        for (auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes_.size()));;) {
            at = std::search(at, bytes_.end(), std::begin(capture), std::end(capture));
            if (at == bytes_.end()) return {bytes_.size()};
            const std::size_t offset = static_cast<std::size_t>(at - bytes_.begin());
            const checked_page_t page = check_page(bytes_.subspan(offset));
            if (page.check == page_check_t::whole) return {offset};
            if (page.bytes > budget) return {bytes_.size(), true};
            budget -= page.bytes;
            spent_ += page.bytes;
            ++at;
        }
    }

private:
    std::span<const uint8_t> bytes_;
    std::size_t file_budget_;
    std::size_t spent_ = 0;
};

// What the file holds at one place: a whole page, or a damaged stretch up to the next whole page
// (or the file's end).
struct piece_t {
    std::size_t at = 0;
    std::size_t bytes = 0;
    page_check_t check = page_check_t::whole;  // for a stretch, what is wrong with the page at its start
    bool search_given_up = false;
};

std::vector<piece_t> split_into_pieces(std::span<const uint8_t> bytes) {
    std::vector<piece_t> pieces;
    page_search_t search(bytes);
    for (std::size_t at = 0; at < bytes.size();) {
        const checked_page_t page = check_page(bytes.subspan(at));
        if (page.check == page_check_t::whole) {
            pieces.push_back({at, page.bytes});
            at += page.bytes;
            continue;
        }
        const found_page_t next = search.next_whole_page(at + 1);
        pieces.push_back({at, next.at - at, page.check, next.given_up});
        at = next.at;
    }
    return pieces;
}

uint32_t serial_of(std::span<const uint8_t> page) {
    return read32(page.data() + 14);
}
uint32_t sequence_of(std::span<const uint8_t> page) {
    return read32(page.data() + 18);
}

std::string at_byte(std::size_t at) {
    return "at byte " + std::to_string(at);
}

// Sorts the pieces, in file order, into streams and runs.
class layout_walk_t {
public:
    explicit layout_walk_t(std::span<const uint8_t> bytes) : bytes_(bytes), pieces_(split_into_pieces(bytes)) {
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            if (pieces_[i].check == page_check_t::whole) last_page_of_serial_[serial_of(page_bytes(i))] = i;
        }
    }

    std::expected<ogg_layout_t, audio_error_t> walk() {
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            const piece_t& piece = pieces_[i];
            if (piece.check == page_check_t::whole) {
                auto taken = take(i);
                if (!taken) return std::unexpected(std::move(taken.error()));
                continue;
            }
            std::string damage = describe(piece);
            if (piece.search_given_up) {
                damage += "; the rest of the file, " + std::to_string(piece.bytes) +
                          " bytes, was not searched (too many false page starts)";
                end_lost_ = true;
            }
            layout_.damage.push_back(std::move(damage));
            // Bytes that are no page after the music's end are not music that was lost.
            if (!stream_open_ && piece.check != page_check_t::not_a_page) music_lost_after_end_ = true;
            lost_ += piece.bytes;
        }
        if (stream_open_ && lost_ == 0) {
            layout_.damage.push_back("the file ends before the stream's last page, " + at_byte(bytes_.size()));
        }
        layout_.end_lost = end_lost_ || stream_open_ || music_lost_after_end_;
        if (layout_.streams.empty()) {
            if (layout_.damage.empty()) return error(BASS_ERROR_FILE_FORMAT, "no pages");
            return error(BASS_ERROR_CORRUPT, layout_.damage.front());
        }
        return std::move(layout_);
    }

private:
    std::span<const uint8_t> page_bytes(std::size_t piece) const {
        return bytes_.subspan(pieces_[piece].at, pieces_[piece].bytes);
    }

    std::string describe(const piece_t& piece) const {
        const bool to_the_end = piece.at + piece.bytes == bytes_.size();
        switch (piece.check) {
            case page_check_t::not_a_page:
                if (to_the_end && !stream_open_ && !layout_.streams.empty() && !piece.search_given_up) {
                    return std::to_string(piece.bytes) + " bytes after the last page, " + at_byte(piece.at);
                }
                return std::to_string(piece.bytes) + " bytes that are no page, " + at_byte(piece.at);
            case page_check_t::cut_short:
                if (to_the_end) return "the file ends inside the page that begins " + at_byte(piece.at);
                return "the page " + at_byte(piece.at) + " is damaged (its lengths run past the file)";
            case page_check_t::other_version:
                return "the page " + at_byte(piece.at) + " is damaged (its version is not 0)";
            case page_check_t::bad_checksum:
            case page_check_t::whole:
                break;
        }
        return "the page " + at_byte(piece.at) + " fails its checksum";
    }

    ogg_stream_t& stream() { return layout_.streams.back(); }

    void begin_stream(uint32_t serial) {
        layout_.streams.emplace_back();
        stream().runs.emplace_back();
        stream_open_ = true;
        music_lost_after_end_ = false;
        serial_ = serial;
        stream_bytes_ = 0;
        stream_pages_ = 0;
    }

    // The open stream ends before the page `piece` without its last page: that page was lost, or
    // is there without the flag that marks it.
    void end_open_stream(std::size_t piece) {
        if (lost_ == 0) {
            layout_.damage.push_back("the stream before the page " + at_byte(pieces_[piece].at) +
                                     " ends without its last page");
        }
        stream_open_ = false;
    }

    bool pages_follow(uint32_t serial, std::size_t piece) const {
        const auto last = last_page_of_serial_.find(serial);
        return last != last_page_of_serial_.end() && last->second > piece;
    }

    std::expected<void, audio_error_t> take(std::size_t piece) {
        const ogg_page_t page{pieces_[piece].at, page_bytes(piece)};
        const uint8_t flags = page.bytes[5];
        const uint32_t serial = serial_of(page.bytes);
        const bool begins = (flags & begin_of_stream_flag) != 0;
        if (!last_page_.empty() && std::ranges::equal(page.bytes, last_page_)) {
            layout_.damage.push_back("the page " + at_byte(page.at) + " repeats the page before it");
            return {};
        }
        if (stream_open_ && (begins || serial != serial_)) {
            // Pages of two streams one among the other: a video's sound beside its pictures, say.
            if (serial != serial_ && pages_follow(serial_, piece)) {
                return error(BASS_ERROR_UNSUPPORTED, "the page " + at_byte(page.at) + " is of another stream than " +
                                                         "the one before it, whose pages go on after it: " +
                                                         "interleaved streams do not play, only one at a time");
            }
            end_open_stream(piece);
        }
        if (!stream_open_) {
            const bool after_loss = lost_ > 0;
            // A page of a stream whose beginning was lost.
            if (!begins) return lose(page, after_loss ? "" : "the page " + at_byte(page.at) + " begins no stream");
            begin_stream(serial);
        } else {
            go_on(page);
        }
        stream().runs.back().pages.push_back(page);
        stream_bytes_ += page.bytes.size();
        ++stream_pages_;
        last_page_ = page.bytes;
        sequence_ = sequence_of(page.bytes);
        lost_ = 0;
        if (flags & end_of_stream_flag) stream_open_ = false;
        return {};
    }

    // A page of the open stream after its last: pages numbered past the one expected were lost
    // whole, and a new run begins after them; a page numbered out of order begins one too.
    void go_on(const ogg_page_t& page) {
        const uint32_t missing = sequence_of(page.bytes) - sequence_ - 1;
        // Bytes that are no page of the stream between two of its pages that follow on: nothing lost.
        if (missing == 0) return;
        std::size_t lost_pages = missing;
        if (missing > max_missing_pages) {
            // The numbers say nothing; the bytes lost, as pages of the stream's own size, do.
            const std::size_t page_size = stream_bytes_ / std::max<std::size_t>(stream_pages_, 1);
            lost_pages = (lost_ + page_size - 1) / std::max<std::size_t>(page_size, 1);
            if (lost_ == 0) layout_.damage.push_back("the page " + at_byte(page.at) + " is out of order");
        } else if (lost_ == 0) {
            layout_.damage.push_back(std::to_string(missing) + (missing == 1 ? " page" : " pages") +
                                     " missing before the page " + at_byte(page.at));
        }
        stream().runs.push_back({{}, lost_pages});
    }

    std::expected<void, audio_error_t> lose(const ogg_page_t& page, std::string damage) {
        if (!damage.empty()) layout_.damage.push_back(std::move(damage));
        lost_ += page.bytes.size();
        music_lost_after_end_ = true;
        return {};
    }

    std::span<const uint8_t> bytes_;
    std::vector<piece_t> pieces_;
    std::unordered_map<uint32_t, std::size_t> last_page_of_serial_;  // the last whole page of each
    ogg_layout_t layout_;
    bool stream_open_ = false;
    uint32_t serial_ = 0;
    uint32_t sequence_ = 0;               // the number of the open stream's last page
    std::size_t stream_bytes_ = 0;        // the whole pages taken of the open stream, in bytes
    std::size_t stream_pages_ = 0;        // and in number
    std::span<const uint8_t> last_page_;  // the last page taken
    std::size_t lost_ = 0;                // bytes lost since the last page taken
    bool music_lost_after_end_ = false;   // pages lost after the last stream's end: the music went on
    bool end_lost_ = false;               // a search given up
};

// A point between two segments of a run of pages: before segment `segment` of page `page`.
struct cut_t {
    std::size_t page = 0;
    std::size_t segment = 0;
};

// The page's granule position: the frames decoded up to the end of the last packet that ends on
// it; -1 when none does.
int64_t position_of(const ogg_page_t& page) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | page.bytes[6 + static_cast<std::size_t>(i)];
    return static_cast<int64_t>(value);
}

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

uint64_t largest_position_step(const ogg_stream_t& stream) {
    uint64_t largest = 0;
    for (const ogg_run_t& run : stream.runs) {
        std::optional<std::pair<std::size_t, int64_t>> last;  // the last page with a position: index, position
        for (std::size_t p = 0; p < run.pages.size(); ++p) {
            const int64_t position = position_of(run.pages[p]);
            if (position < 0) continue;
            if (last && position > last->second) {
                const uint64_t step = static_cast<uint64_t>(position - last->second);
                const uint64_t pages = p - last->first;
                largest = std::max(largest, (step + pages - 1) / pages);
            }
            last = {p, position};
        }
    }
    return largest;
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
