/*
 * Tests filesystem_impl_t in several areas: entries read from mounted ZIP archives by flattened
 * name, falling back to the disk; broken or oversized entries refused; archives past 2 and 4 GiB;
 * mount errors and the redirect map; concurrent reads; disk path rules, listings and watches.
 * Every archive is built by the small ZIP writer below, with make_zip for ordinary ones and
 * make_sparse_zip for huge sparse ones. The fixture writes each archive under a fresh temporary
 * root and points the file system there. It also captures the log, so each case can compare the
 * exact warning and info lines, and take_log drains that capture between cases.
 */
#include "core/filesystem.h"

#include "core/logger.h"
#include "log_capture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// A small ZIP writer, so that every fixture archive (including broken ones) is made by the test.

struct zip_entry_t {
    std::string name;
    std::string data;
    // True stores the data raw-deflated with method 8. False stores it as it is with method 0.
    bool deflate = false;
    // The value is XORed into the true CRC, so 0x1 flips only the lowest bit of what is recorded.
    uint32_t crc_xor = 0;  // non-zero records a wrong CRC
    // Written as the record's flag field. The tests set 0x1 to get an entry refused as encrypted.
    uint16_t flags = 0;
    std::optional<uint16_t> method = {};                    // overrides the recorded compression method
    std::optional<uint32_t> declared_size = {};             // overrides the recorded uncompressed size
    std::optional<uint32_t> declared_compressed_size = {};  // overrides the recorded compressed size
};

// Little-endian, low byte first: 0x1234 appends the byte 0x34 and then 0x12.
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

// The low half goes first, so the whole 32-bit value ends up little-endian.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A window bits value of -15 asks zlib for a raw deflate stream with no zlib header or trailer,
// which is the form ZIP entries store. The buffer is sized by deflateBound so a single Z_FINISH
// call completes, and it is then trimmed to total_out.
std::string raw_deflate(const std::string& data) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The values put_common_fields writes. The name and extra lengths are kept as size_t and cut to 16
// bits when written.
struct record_fields_t {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressed_size = 0;
    uint32_t size = 0;
    std::size_t name_length = 0;
    std::size_t extra_length = 0;
};

// The header fields both the local and the central record carry, from "version needed" on.
void put_common_fields(std::string& out, const record_fields_t& f) {
    put16(out, 20);
    put16(out, f.flags);
    put16(out, f.method);
    put16(out, 0);     // time
    put16(out, 0x21);  // date: 1980-01-01
    put32(out, f.crc);
    put32(out, f.compressed_size);
    put32(out, f.size);
    put16(out, static_cast<uint32_t>(f.name_length));
    put16(out, static_cast<uint32_t>(f.extra_length));
}

// Writes the central directory record: the signature and a "version made by", then the common
// fields, then zero comment, disk and attribute fields, then the offset of the entry's local
// record, then the name and any extra bytes. f.extra_length must already match `extra`.
void put_central_record(std::string& central, const record_fields_t& f, uint32_t offset, const std::string& name,
                        const std::string& extra = {}) {
    put32(central, 0x02014b50);
    put16(central, 20);  // version made by
    put_common_fields(central, f);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk number
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += name + extra;
}

// The entry count is written twice, once for this disk and once for the total, and the disk
// numbers are zero for a single-disk archive. Counts are cut to 16 bits.
void put_end_record(std::string& out, std::size_t entries, std::size_t central_size, uint32_t central_offset) {
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries));
    put16(out, static_cast<uint32_t>(entries));
    put32(out, static_cast<uint32_t>(central_size));
    put32(out, central_offset);
    put16(out, 0);
}

// A standard CRC-32 over the bytes, started from zero.
uint32_t crc_of(const std::string& data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// An entry's local record and stored bytes, written at `offset`; its central record goes to
// `central`. Offsets past 4 GiB get the 64-bit extra field.
void put_entry(std::string& out, std::string& central, uint64_t offset, const zip_entry_t& e) {
    // The recorded CRC and uncompressed size describe the original data. The compressed size and
    // the bytes written describe `stored`, which may be deflated.
    const std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
    record_fields_t f;
    f.flags = e.flags;
    f.method = e.method.value_or(e.deflate ? 8 : 0);
    f.crc = crc_of(e.data) ^ e.crc_xor;
    f.compressed_size = e.declared_compressed_size.value_or(static_cast<uint32_t>(stored.size()));
    f.size = e.declared_size.value_or(static_cast<uint32_t>(e.data.size()));
    f.name_length = e.name.size();
    put32(out, 0x04034b50);
    put_common_fields(out, f);
    out += e.name + stored;

    // An offset below 0xffffffff fits the 32-bit field. Beyond that, the field holds 0xffffffff,
    // and the real offset goes into a ZIP64 extended-information extra field (id 0x0001, 8 bytes
    // of data), low word first.
    if (offset < 0xffffffffu) {
        put_central_record(central, f, static_cast<uint32_t>(offset), e.name);
        return;
    }
    std::string extra;
    put16(extra, 0x0001);
    put16(extra, 8);
    put32(extra, static_cast<uint32_t>(offset));
    put32(extra, static_cast<uint32_t>(offset >> 32));
    // The extra length has to be set before put_central_record writes the common fields, which
    // include it.
    f.extra_length = extra.size();
    put_central_record(central, f, 0xffffffffu, e.name, extra);
}

// Places entries back to back from offset 0, each recorded at out.size() as it stood before that
// entry was written. The directory and a plain 32-bit end record follow, so this suits only
// archives well under 4 GiB.
std::string make_zip(const std::vector<zip_entry_t>& entries) {
    std::string out, central;
    for (const zip_entry_t& e : entries) put_entry(out, central, out.size(), e);
    const uint32_t central_offset = static_cast<uint32_t>(out.size());
    out += central;
    put_end_record(out, entries.size(), central.size(), central_offset);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Archives of more than 2 and 4 GiB, written sparse: their big entries of zeros stay holes in the
// file, so such an archive costs kilobytes of disk and no time.

constexpr uint64_t mib = uint64_t{1} << 20;

// CRC-32 of that many MiB of zeros, combined MiB by MiB: zlib's combine takes a 32-bit length on
// Windows.
uint32_t crc_of_zero_mib(uint64_t count) {
    // The CRC of one MiB is computed once and then combined `count` times. crc32(0, nullptr, 0)
    // supplies the starting value, so a count of 0 returns the CRC of no bytes.
    const uLong one = crc_of(std::string(mib, '\0'));
    uLong crc = crc32(0, nullptr, 0);
    for (uint64_t i = 0; i < count; ++i) crc = crc32_combine(crc, one, static_cast<z_off_t>(mib));
    return static_cast<uint32_t>(crc);
}

// Pieces do not overlap, and whatever lies between them stays a hole that reads as zeros. `size`
// is the full file length, including any hole before the last piece.
struct sparse_zip_t {
    std::vector<std::pair<uint64_t, std::string>> pieces;  // bytes to write at offsets
    uint64_t size = 0;
};

// `zero_entries` stored entries of a little over 2 GiB of zeros ("_zeros0.bin", ...), then
// `entries`, then the directory: with two of them the entries and the directory lie past 4 GiB,
// which takes the 64-bit end records.
sparse_zip_t make_sparse_zip(int zero_entries, const std::vector<zip_entry_t>& entries) {
    // 2049 MiB is 2 GiB plus 1 MiB, which is 2148532224 bytes. That still fits the 32-bit size
    // fields, yet one such entry puts everything after it past 2 GiB and two put it past 4 GiB.
    constexpr uint64_t zero_mib = 2049;
    const uint32_t zero_crc = crc_of_zero_mib(zero_mib);
    sparse_zip_t zip;
    std::string central;
    uint64_t offset = 0;
    for (int i = 0; i < zero_entries; ++i) {
        const std::string name = "_zeros" + std::to_string(i) + ".bin";
        // A stored entry whose sizes are equal. Only its local header and name are written; its
        // data is the hole that follows, whose zeros match zero_crc.
        record_fields_t f{
            0,           0, zero_crc, static_cast<uint32_t>(zero_mib * mib), static_cast<uint32_t>(zero_mib * mib),
            name.size(), 0};
        std::string local;
        put32(local, 0x04034b50);
        put_common_fields(local, f);
        local += name;
        // The cast is safe here because the zero entries start at 0 and near 2 GiB, both below 4
        // GiB.
        put_central_record(central, f, static_cast<uint32_t>(offset), name);
        zip.pieces.emplace_back(offset, local);
        // The next record begins after the hole taken by the zeros.
        offset += local.size() + zero_mib * mib;
    }
    std::string tail;
    // Passing the absolute offset lets put_entry switch to the 64-bit extra field when an entry
    // lies past 4 GiB.
    for (const zip_entry_t& e : entries) put_entry(tail, central, offset + tail.size(), e);
    const uint64_t central_offset = offset + tail.size();
    tail += central;
    const uint64_t count = zero_entries + entries.size();
    // With one zero entry the directory starts near 2 GiB and the plain end record is enough. With
    // two it starts past 4 GiB, so a ZIP64 end record and its locator come first.
    if (central_offset >= 0xffffffffu) {
        // The locator must point at the start of the ZIP64 end record, so that position is taken
        // before the record is written.
        const uint64_t zip64_end_offset = offset + tail.size();
        put32(tail, 0x06064b50);
        put32(tail, 44);  // size of the rest of the record, 64-bit
        put32(tail, 0);
        put16(tail, 45);  // version made by
        put16(tail, 45);  // version needed
        put32(tail, 0);   // this disk
        put32(tail, 0);   // the directory's disk
        // The two entry counts, the directory size and the directory offset, each written as a low
        // word followed by a high word.
        for (uint64_t v : {count, count, uint64_t{central.size()}, central_offset}) {
            put32(tail, static_cast<uint32_t>(v));
            put32(tail, static_cast<uint32_t>(v >> 32));
        }
        // The locator: the disk holding the ZIP64 end record, that record's 64-bit offset, and the
        // disk count.
        put32(tail, 0x07064b50);
        put32(tail, 0);
        put32(tail, static_cast<uint32_t>(zip64_end_offset));
        put32(tail, static_cast<uint32_t>(zip64_end_offset >> 32));
        put32(tail, 1);  // disks
        // The classic end record still closes the file. Its offset of 0xffffffff sends readers to
        // the 64-bit record.
        put_end_record(tail, count, central.size(), 0xffffffffu);
    } else {
        put_end_record(tail, count, central.size(), static_cast<uint32_t>(central_offset));
    }
    zip.pieces.emplace_back(offset, tail);
    zip.size = offset + tail.size();
    return zip;
}

// Seeking past the end and writing leaves the skipped bytes a hole that reads as zeros.
void write_sparse_file(const fs::path& path, const sparse_zip_t& zip) {
    // The ASSERT checks the stream after every write and the close. On failure it ends only this
    // helper, and the caller's size check then fails too.
    std::ofstream file(path, std::ios::binary);
    for (const auto& [offset, bytes] : zip.pieces) {
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    file.close();
    ASSERT_TRUE(file) << "writing " << path.string();
}

// ---------------------------------------------------------------------------------------------

std::string utf8(const fs::path& path) {
    // The generic form uses '/' separators, and its UTF-8 bytes are copied as they are into a
    // narrow string, which is the form the file system API takes.
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// Creates the parent folders first, and replaces any existing file.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string text_of(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// A fresh root directory on the disk, a file system rooted there and a logger of its own.
class filesystem_test : public ::testing::Test {
protected:
    // The root's name joins the test name with a steady-clock tick, so repeated runs each get a
    // new folder. The file system is rooted there before any test body runs.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = fs::temp_directory_path() / ("zemo_fs_" + std::string(info->name()) + "_" + std::to_string(stamp));
        fs::create_directories(root_);
        filesystem_.set_root_dir(utf8(root_));
    }

    void TearDown() override {
        owner_.reset();  // closes the archive, so that the folder can be removed
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing during TearDown.
        fs::remove_all(root_, error);
    }

    std::string archive_at(const std::string& file_name, const std::vector<zip_entry_t>& entries) {
        write_file(root_ / file_name, make_zip(entries));
        return utf8(root_ / file_name);
    }

    // Writes the archive under the root and mounts it. On failure the ASSERT reports the mount
    // error and returns from this helper only.
    void mount(const std::vector<zip_entry_t>& entries, const std::string& file_name = "data.zip") {
        const auto mounted = filesystem_.mount_archive(archive_at(file_name, entries));
        ASSERT_TRUE(mounted.has_value()) << mounted.error();
    }

    // `relative` starts with '/', so it joins directly onto the root.
    std::string disk_path(const std::string& relative) const { return utf8(root_) + relative; }

    // The info line logged when an asset missing from the archive is found on the disk. `asset` is
    // the path as requested; `relative` is where it was found under the root.
    std::string disk_line(const std::string& asset, const std::string& relative) const {
        return "INF Unable to find " + asset + " in archive, but it was found in disk as " + disk_path(relative);
    }

    // std::exchange empties the capture, so the next call sees only newer lines. Each line comes
    // back as its level name, a space and the message, for example "WRN Error extracting file:
    // ...".
    std::vector<std::string> take_log() {
        std::vector<std::string> lines;
        for (const captured_line_t& line : std::exchange(log_.lines(), {}))
            lines.push_back(line.level_name + " " + line.message);
        return lines;
    }

    log_capture_t log_;  // first in, last out: the file system logs until it is gone
    fs::path root_;
    // The file system lives in owner_ so a test can destroy it early and close its archive.
    // Members initialise in declaration order, so owner_ exists before filesystem_ binds to it.
    // filesystem_ must not be used after owner_.reset().
    std::unique_ptr<filesystem_impl_t> owner_ = std::make_unique<filesystem_impl_t>();
    filesystem_impl_t& filesystem_ = *owner_;
};

// Forty repeated lines, which compress well under deflate.
const std::string toml_text = repeated("name = \"shader\"\n", 40);
// The explicit length of 10 keeps the leading zero byte and the trailing one, which the
// constructor from a plain pointer would cut off at the first zero.
const std::string binary_bytes("\x00\x01\x02\xff\x10zemo\x00", 10);

}  // namespace

// Archive entries are found by flattened name, matched regardless of case:
// "/ASSETS/Shaders/FOO.toml" finds "_assets_Shaders_Foo.TOML". An archive hit logs nothing, a disk
// hit logs one info line, and a missing file fails without logging. exists is true only for
// archive entries, so disk-only files answer false.
TEST_F(filesystem_test, reads_archive_entries_by_flattened_name_and_falls_back_to_disk) {
    mount({
        {"_assets_Shaders_Foo.TOML", toml_text, true},
        {"_assets_stored.bin", binary_bytes},
        {"_assets_empty.txt", "", true},
        {"_assets_empty_stored.txt", ""},
        {"_assets_x.png", "archive png", true},
    });
    write_file(root_ / "assets/only_disk.txt", "from the disk");
    write_file(root_ / "assets/x.png", "disk png");
    write_file(root_ / "assets/zero.txt", "");

    struct read_case_t {
        std::string path;
        std::optional<std::string> bytes;  // nullopt: the read fails
        bool exists;
        std::vector<std::string> log;
    };
    const read_case_t cases[] = {
        {"/assets/shaders/foo.toml", toml_text, true, {}},
        {"/ASSETS/Shaders/FOO.toml", toml_text, true, {}},
        {"/assets/stored.bin", binary_bytes, true, {}},
        {"\\assets\\stored.bin", binary_bytes, true, {}},
        {"/assets/empty.txt", "", true, {}},
        {"/assets/empty_stored.txt", "", true, {}},
        {"/assets/x.png", "archive png", true, {}},
        // Without its leading '/' the name flattens to "assets_x.png", which the archive lacks.
        {"assets/x.png", "disk png", false, {disk_line("assets/x.png", "/assets/x.png")}},
        {"/assets/only_disk.txt",
         "from the disk",
         false,
         {disk_line("/assets/only_disk.txt", "/assets/only_disk.txt")}},
        {"/assets/zero.txt", "", false, {disk_line("/assets/zero.txt", "/assets/zero.txt")}},
        {"/assets/missing.txt", std::nullopt, false, {}},
    };
    for (const read_case_t& c : cases) {
        SCOPED_TRACE(c.path);
        // One path_t per case, so the expected error can use its full_path.
        const path_utils::path_t path(c.path);
        const auto read = filesystem_.read_file(path);
        if (c.bytes) {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(text_of(*read), *c.bytes);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), "Error loading file: " + path.full_path);
        }
        EXPECT_EQ(take_log(), c.log);
        // The existence queries must agree and must log nothing, which the following check
        // confirms.
        EXPECT_EQ(filesystem_.exists(path), c.exists);
        EXPECT_EQ(filesystem_.exists_str(c.path), c.exists);
        EXPECT_TRUE(take_log().empty());
    }
}

// The *_into reads replace the buffer's whole content: both "stale" and eight bytes of 9 become
// exactly "alpha". A failed text read returns false.
TEST_F(filesystem_test, text_reads_and_reads_into_callers_buffers) {
    mount({{"_a.txt", "alpha", true}});
    std::string text = "stale";
    EXPECT_TRUE(filesystem_.read_text_file_into(path_utils::path_t("/a.txt"), text));
    EXPECT_EQ(text, "alpha");
    std::vector<uint8_t> bytes = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_TRUE(filesystem_.read_file_into(path_utils::path_t("/a.txt"), bytes));
    EXPECT_EQ(text_of(bytes), "alpha");
    EXPECT_EQ(filesystem_.read_text_file(path_utils::path_t("/a.txt")).value_or(""), "alpha");
    EXPECT_EQ(filesystem_.read_text_file(path_utils::path_t("/b.txt")).error(), "Error loading file: /b.txt");
    EXPECT_FALSE(filesystem_.read_text_file_into(path_utils::path_t("/b.txt"), text));
}

// Each refused entry logs one warning naming the requested path, the flattened name and the
// reason, yet it still counts as existing. Only bad_crc.txt has a disk copy, so only it falls
// back, logging the disk line after the warning. A bit flipped on a deflated entry is caught just
// like one on a stored entry.
TEST_F(filesystem_test, broken_entries_are_refused_never_returned) {
    const std::string text = repeated("corrupted entries must never be returned\n", 20);
    mount({
        {.name = "_bad_crc.txt", .data = text, .crc_xor = 0x1},
        {.name = "_bad_crc_deflated.txt", .data = text, .deflate = true, .crc_xor = 0x80000000u},
        {.name = "_encrypted.txt", .data = text, .flags = 0x1},
        {.name = "_too_large.bin", .data = "small", .declared_size = 0xF0000000u},
        {.name = "_lzma.bin", .data = text, .method = 14},
        {.name = "_short.txt", .data = "short", .deflate = true, .declared_size = 50},
    });
    write_file(root_ / "bad_crc.txt", "the disk copy");

    struct broken_case_t {
        std::string path;
        std::string error;
        std::optional<std::string> disk_bytes;  // the fallback's result
    };
    const broken_case_t cases[] = {
        {"/bad_crc.txt", "CRC-32 check failed", "the disk copy"},
        {"/bad_crc_deflated.txt", "CRC-32 check failed", std::nullopt},
        {"/encrypted.txt", "entry is encrypted", std::nullopt},
        {"/too_large.bin", "entry is too large", std::nullopt},
        {"/lzma.bin", "unsupported compression method", std::nullopt},
        {"/short.txt", "entry is shorter than its recorded size", std::nullopt},
    };
    for (const broken_case_t& c : cases) {
        SCOPED_TRACE(c.path);
        const auto read = filesystem_.read_file(path_utils::path_t(c.path));
        // flatten_path gives the archive name that was looked up; for example, "/bad_crc.txt"
        // becomes "_bad_crc.txt".
        std::vector<std::string> expected_log = {"WRN Error extracting file: " + c.path +
                                                 " from archive as: " + flatten_path(c.path) + ". Err: " + c.error};
        if (c.disk_bytes) {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(text_of(*read), *c.disk_bytes);
            expected_log.push_back(disk_line(c.path, c.path));
        } else {
            EXPECT_FALSE(read.has_value());
        }
        EXPECT_EQ(take_log(), expected_log);
        EXPECT_TRUE(filesystem_.exists_str(c.path));
    }
    // The archive stays usable after a refused entry.
    mount({{"_fine.txt", "fine", true}}, "second.zip");
    EXPECT_EQ(text_of(filesystem_.read_file(path_utils::path_t("/fine.txt")).value()), "fine");
}

#ifdef __linux__
// The most memory the process has held at once since the last reset, in bytes.
std::optional<uint64_t> peak_resident_bytes() {
    // VmHWM is reported in kB after its six-character label. stoull skips the leading spaces and
    // stops at " kB", and the result is scaled to bytes. Without that line the answer is nullopt.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return std::nullopt;
}

// Returns whether the write and the close succeeded. When they fail, the memory check below is
// skipped.
bool reset_peak_resident_bytes() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return static_cast<bool>(clear);
}
#endif

// Sizes are what the archive says; an entry that says more than its bytes can give is refused
// before anything is allocated for it, so that a 1 MB archive cannot cost a gigabyte.
TEST_F(filesystem_test, declared_sizes_are_bounded_by_what_the_entry_bytes_can_give) {
    // 16 bytes repeated 65536 times is exactly 1 MiB. `huge` is 1000 MiB.
    const std::string megabyte = repeated("0123456789abcdef", 65536);
    constexpr uint32_t huge = 1000u << 20;
    // Each refused entry claims more than its bytes allow. _stored.bin claims 1000 MiB against 1
    // MiB stored. _deflated.bin claims 1000 MiB from the few deflated bytes of "tiny".
    // _beyond.bin's compressed size exceeds the archive file itself, and _stored_short.bin claims
    // 1000 bytes against 1 MiB. _zeros.bin is a genuine entry near deflate's maximum ratio, which
    // the bound must still accept.
    mount({
        {.name = "_stored.bin", .data = megabyte, .declared_size = huge},
        {.name = "_deflated.bin", .data = "tiny", .deflate = true, .declared_size = huge},
        {.name = "_beyond.bin",
         .data = "tiny",
         .deflate = true,
         .declared_size = huge,
         .declared_compressed_size = huge},
        {.name = "_stored_short.bin", .data = megabyte, .declared_size = 1000},
        // 1 MiB of zeros deflates at about 1015:1, close to what deflate can do at most.
        {.name = "_zeros.bin", .data = std::string(mib, '\0'), .deflate = true},
    });
#ifdef __linux__
    const bool measured = reset_peak_resident_bytes();
    const std::optional<uint64_t> before = peak_resident_bytes();
#endif
    const std::pair<std::string, std::string> refused[] = {
        {"/stored.bin", "stored entry's size differs from its stored bytes"},
        {"/deflated.bin", "entry is larger than its compressed bytes can expand to"},
        {"/beyond.bin", "entry is larger than the archive"},
        {"/stored_short.bin", "stored entry's size differs from its stored bytes"},
    };
    for (const auto& [path, error] : refused) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(filesystem_.read_file(path_utils::path_t(path)).has_value());
        EXPECT_EQ(take_log(), (std::vector<std::string>{"WRN Error extracting file: " + path + " from archive as: " +
                                                        flatten_path(path) + ". Err: " + error}));
    }
#ifdef __linux__
    const std::optional<uint64_t> after = peak_resident_bytes();
    // Peak growth under 200 MiB shows that no 1000 MiB buffer was allocated. It is checked only
    // when the reset and both readings worked.
    if (measured && before && after) {
        EXPECT_LT(*after - *before, 200 * mib);
    }
#endif
    const auto zeros = filesystem_.read_file(path_utils::path_t("/zeros.bin"));
    ASSERT_TRUE(zeros.has_value());
    EXPECT_EQ(text_of(*zeros), std::string(mib, '\0'));
}

// The archive reader seeks with 64-bit offsets: entries and the directory past 2 GiB, and past
// 4 GiB with the 64-bit records, read like any others.
TEST_F(filesystem_test, archives_past_2_and_4_gib_mount_and_read) {
    const std::string toml = repeated("name = \"far away\"\n", 30);
    // One zero entry puts the two real entries and the directory past 2 GiB. Two put them past 4
    // GiB, where the ZIP64 records are needed.
    for (const int zero_entries : {1, 2}) {
        SCOPED_TRACE(zero_entries);
        const sparse_zip_t zip =
            make_sparse_zip(zero_entries, {{"_assets_far.toml", toml, true}, {"_assets_far.bin", binary_bytes}});
        // The tail piece must really start past the boundary, or the case would not exercise large
        // offsets.
        ASSERT_GT(zip.pieces.back().first, zero_entries == 1 ? (uint64_t{2} << 30) : (uint64_t{4} << 30));
        const fs::path path = root_ / ("big" + std::to_string(zero_entries) + ".zip");
        write_sparse_file(path, zip);
        // A matching file size shows that the last piece landed at its intended offset.
        ASSERT_EQ(fs::file_size(path), zip.size);

        const auto mounted = filesystem_.mount_archive(utf8(path));
        ASSERT_TRUE(mounted.has_value()) << mounted.error();
        const auto far_toml = filesystem_.read_file(path_utils::path_t("/assets/far.toml"));
        const auto far_bin = filesystem_.read_file(path_utils::path_t("/assets/far.bin"));
        ASSERT_TRUE(far_toml.has_value() && far_bin.has_value());
        EXPECT_EQ(text_of(*far_toml), toml);
        EXPECT_EQ(text_of(*far_bin), binary_bytes);
        // The zero entries are indexed, and the entry cap still refuses them.
        const std::string last_zeros = "/zeros" + std::to_string(zero_entries - 1) + ".bin";
        EXPECT_TRUE(filesystem_.exists_str(last_zeros));
        EXPECT_FALSE(filesystem_.read_file(path_utils::path_t(last_zeros)).has_value());
        EXPECT_EQ(take_log(), (std::vector<std::string>{"WRN Error extracting file: " + last_zeros +
                                                        " from archive as: " + flatten_path(last_zeros) +
                                                        ". Err: entry is too large"}));
    }
    owner_.reset();  // closes the archive
    // The big files are removed once the archive has been closed.
    for (const int zero_entries : {1, 2}) fs::remove(root_ / ("big" + std::to_string(zero_entries) + ".zip"));
}

// A missing path and a directory both report the archive as non-existent. Existing files that are
// not usable archives report a mount error: plain text, an empty file, and an archive cut by 10
// bytes, which loses part of its 22-byte end record. Each message ends with the name exactly as it
// was passed.
TEST_F(filesystem_test, mount_errors) {
    write_file(root_ / "not_a_zip.dat", "this is plain text, not an archive");
    write_file(root_ / "empty.dat", "");
    const std::string whole = make_zip({{"_a.txt", "alpha"}, {"_b.txt", "beta"}});
    write_file(root_ / "cut.dat", whole.substr(0, whole.size() - 10));
    fs::create_directories(root_ / "folder.dat");

    struct mount_case_t {
        std::string name;
        std::string error_prefix;
    };
    const mount_case_t cases[] = {
        {utf8(root_ / "missing.dat"), "Attempting to mount non-existant archive: "},
        {utf8(root_ / "folder.dat"), "Attempting to mount non-existant archive: "},
        {utf8(root_ / "not_a_zip.dat"), "Error mounting archive: "},
        {utf8(root_ / "empty.dat"), "Error mounting archive: "},
        {utf8(root_ / "cut.dat"), "Error mounting archive: "},
    };
    for (const mount_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mounted = filesystem_.mount_archive(c.name);
        ASSERT_FALSE(mounted.has_value());
        EXPECT_EQ(mounted.error(), c.error_prefix + c.name);
    }
    // Nothing mounted: existence comes from the disk.
    write_file(root_ / "assets/a.txt", "a");
    EXPECT_TRUE(filesystem_.exists_str("/assets/a.txt"));
    EXPECT_FALSE(filesystem_.exists_str("/assets/b.txt"));
}

TEST_F(filesystem_test, redirect_map_sends_reads_to_the_disk) {
    mount({{"_assets_a.txt", "archive"}});
    write_file(root_ / "redirect/a.txt", "redirected");
    // Map keys match regardless of case, so "/assets/a.txt" is read from redirect/a.txt on the
    // disk even though the archive holds that entry. A mapped target missing on the disk makes the
    // name not exist. get_file_map returns nothing after this call.
    filesystem_.set_file_map({{"/Assets/A.txt", "Redirect/A.txt"}, {"/assets/gone.txt", "redirect/gone.txt"}});
    EXPECT_EQ(text_of(filesystem_.read_file(path_utils::path_t("/assets/a.txt")).value()), "redirected");
    EXPECT_TRUE(filesystem_.exists_str("/assets/a.txt"));
    EXPECT_FALSE(filesystem_.exists_str("/assets/gone.txt"));
    EXPECT_TRUE(filesystem_.get_file_map().empty());
}

// Eight threads each make 60 reads over the 16 entries, half deflated and half stored. Each thread
// starts at a different entry, (t * 7 + i) % 16. Every tenth pass also reads the disk-only file,
// which logs concurrently. Mismatches go into an atomic counter that is checked after join.
TEST_F(filesystem_test, parallel_reads_and_existence_checks) {
    std::vector<zip_entry_t> entries;
    std::vector<std::string> contents;
    for (int i = 0; i < 16; ++i) {
        contents.push_back(repeated("entry " + std::to_string(i) + " ", 50 + 200 * i));
        entries.push_back({"_assets_entry" + std::to_string(i) + ".bin", contents.back(), i % 2 == 0});
    }
    mount(entries);
    write_file(root_ / "assets/disk.txt", "disk only");

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                const int n = (t * 7 + i) % 16;
                const path_utils::path_t path("/assets/entry" + std::to_string(n) + ".bin");
                const auto read = filesystem_.read_file(path);
                if (!read || text_of(*read) != contents[n]) ++failures;
                // A disk-only file must not count as existing, even under concurrent use.
                if (!filesystem_.exists(path) || filesystem_.exists_str("/assets/disk.txt")) ++failures;
                if (i % 10 == 0) {
                    const auto disk = filesystem_.read_file(path_utils::path_t("/assets/disk.txt"));
                    if (!disk || text_of(*disk) != "disk only") ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// resolve_disk_path joins the root to a path with '\' turned into '/', keeps drive paths as they
// are and drops a trailing '/'. make_absolute always joins and adds a trailing '/'. make_relative
// lowercases and strips the root only when a separator follows it, so "C:/Gamer" keeps its prefix.
// A Unix path beginning with the root is still joined below it, and make_relative collapses "//".
TEST_F(filesystem_test, disk_path_rules) {
    struct path_case_t {
        std::string root;
        std::string path;
        std::string resolved;  // resolve_disk_path without check
        std::string absolute;  // make_absolute without check
        std::string relative;  // make_relative
    };
    const path_case_t cases[] = {
        {"C:/Game", "/assets/x.png", "C:/Game/assets/x.png", "C:/Game/assets/x.png/", "/assets/x.png"},
        {"C:/Game", "assets\\y.png", "C:/Game/assets/y.png", "C:/Game/assets/y.png/", "assets/y.png"},
        {"C:/Game", "D:/data/x.bin", "D:/data/x.bin", "C:/Game/D:/data/x.bin/", "d:/data/x.bin"},
        {"C:/Game", "C:/Game/Assets/X.png", "C:/Game/Assets/X.png", "C:/Game/C:/Game/Assets/X.png/", "/assets/x.png"},
        {"C:/Game", "C:/Gamer/x.png", "C:/Gamer/x.png", "C:/Game/C:/Gamer/x.png/", "c:/gamer/x.png"},
        {"C:/Game", "/shaders/", "C:/Game/shaders", "C:/Game/shaders/", "/shaders/"},
        {"/srv/game", "/assets/x.png", "/srv/game/assets/x.png", "/srv/game/assets/x.png/", "/assets/x.png"},
        {"/srv/game", "/srv/game/a//b.png", "/srv/game/srv/game/a//b.png", "/srv/game/srv/game/a//b.png/", "/a/b.png"},
        {"//server/share", "/a.png", "//server/share/a.png", "//server/share/a.png/", "/a.png"},
    };
    for (const path_case_t& c : cases) {
        SCOPED_TRACE(c.root + " | " + c.path);
        filesystem_.set_root_dir(c.root);
        EXPECT_EQ(filesystem_.resolve_disk_path(c.path, false), c.resolved);
        EXPECT_EQ(filesystem_.make_absolute(c.path, false), c.absolute);
        EXPECT_EQ(filesystem_.make_relative(c.path), c.relative);
    }
    // Unlike resolve_disk_path, resolve_path lowercases the path part and keeps a trailing '/'.
    filesystem_.set_root_dir("C:/Game");
    EXPECT_EQ(filesystem_.resolve_path(path_utils::path_t("/Assets/"), false), "C:/Game/assets/");
    EXPECT_EQ(filesystem_.resolve_path(path_utils::path_t("/Assets/A.png"), false), "C:/Game/assets/a.png");
}

// With checking on, resolve_disk_path answers "" unless a regular file exists there, and
// make_absolute answers "" unless a directory exists. File times are seconds since the epoch, and
// the check allows two minutes against the clock. A missing file's time is 0.
TEST_F(filesystem_test, checked_disk_queries) {
    write_file(root_ / "assets/a.toml", "a");
    fs::create_directories(root_ / "assets/empty_dir");
    EXPECT_EQ(filesystem_.resolve_disk_path("/assets/a.toml", true), disk_path("/assets/a.toml"));
    EXPECT_EQ(filesystem_.resolve_disk_path("/assets/b.toml", true), "");
    EXPECT_EQ(filesystem_.resolve_disk_path("/assets/empty_dir", true), "");
    EXPECT_EQ(filesystem_.make_absolute("/assets/empty_dir", true), disk_path("/assets/empty_dir/"));
    EXPECT_EQ(filesystem_.make_absolute("/assets/a.toml", true), "");
    EXPECT_TRUE(filesystem_.is_directory("assets"));
    EXPECT_FALSE(filesystem_.is_directory("assets/a.toml"));

    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(static_cast<double>(filesystem_.get_file_time(path_utils::path_t("/assets/a.toml"))),
                static_cast<double>(now), 120.0);
    EXPECT_EQ(filesystem_.get_file_time_str("/assets/missing.toml"), 0);
}

TEST_F(filesystem_test, drive_absolute_paths_are_read_where_they_point) {
    const std::string root = utf8(root_);
    // Runs only where the temporary root starts with a drive letter.
    if (root.size() < 3 || root[1] != ':') GTEST_SKIP() << "no drive letters on this system";
    mount({{"_other.txt", "archive"}});
    write_file(root_ / "elsewhere/file.bin", "far away");
    // The root moves to an unused subfolder, so the read can succeed only by following the drive
    // path itself, not the root or the archive.
    filesystem_.set_root_dir(root + "/unused");
    const std::string absolute = root + "/elsewhere/file.bin";
    const auto read = filesystem_.read_file(path_utils::path_t(absolute));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(text_of(*read), "far away");
}

// Patterns are separated by ';', and empty pieces are ignored. Matching ignores case, while
// results come back lowercased with a leading '/', so "b.HLSL" is listed as "/assets/b.hlsl".
// Recursion reaches sub/, '?' matches a single character, and a missing folder gives an empty
// list.
TEST_F(filesystem_test, find_files_lists_matching_names_below_the_root) {
    for (const char* name : {"assets/a.toml", "assets/b.HLSL", "assets/c.png", "assets/sub/d.toml", "other/e.toml"})
        write_file(root_ / name, "x");
    auto paths = [](const std::vector<found_file_t>& found) {
        std::vector<std::string> result;
        for (const found_file_t& file : found) {
            EXPECT_FALSE(file.is_directory);
            result.push_back(file.path.full_path);
        }
        return result;
    };
    EXPECT_EQ(paths(filesystem_.find_files("assets", "*.toml;;*.hlsl", false)),
              (std::vector<std::string>{"/assets/a.toml", "/assets/b.hlsl"}));
    EXPECT_EQ(paths(filesystem_.find_files("/assets", "*.toml", true)),
              (std::vector<std::string>{"/assets/a.toml", "/assets/sub/d.toml"}));
    EXPECT_EQ(paths(filesystem_.find_files("assets/sub", "*.*", false)),
              (std::vector<std::string>{"/assets/sub/d.toml"}));
    EXPECT_EQ(paths(filesystem_.find_files("assets", "?.png", false)), (std::vector<std::string>{"/assets/c.png"}));
    EXPECT_TRUE(filesystem_.find_files("missing", "*.*", true).empty());
}

// The listing is in name order whatever order the disk keeps: a small folder on ext4 gives its
// names in the order they were made, a large one in the order of their hashes.
TEST_F(filesystem_test, find_files_lists_in_name_order_whatever_the_order_on_the_disk) {
    // Zero-padded names such as "n007.toml" make name order equal number order.
    const auto name = [](int number) {
        std::string digits = std::to_string(number);
        return "n" + std::string(3 - digits.size(), '0') + digits + ".toml";
    };
    write_file(root_ / "list/n150x/inner.toml", "x");
    // 119 and 300 share no factor, so every number from 0 to 299 is written exactly once, in
    // scrambled order: i = 0 writes 299 and i = 1 writes 118.
    for (int i = 0; i < 300; ++i) write_file(root_ / "list" / name((i * 119 + 299) % 300), "x");
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        expected.push_back("/list/" + name(i));
        // "n150x" sorts between "n150.toml" and "n151.toml", because '.' comes before 'x' and '0'
        // before '1'. Its file is listed in that place, within the recursive listing.
        if (i == 150) expected.push_back("/list/n150x/inner.toml");
    }
    std::vector<std::string> listed;
    for (const found_file_t& file : filesystem_.find_files("list", "*.toml", true))
        listed.push_back(file.path.full_path);
    EXPECT_EQ(listed, expected);
}

// A project saved in a Windows code page names its assets in bytes that are not UTF-8. Such a name
// has no UTF-16 form, so no file on the disk has it: every query answers as for a missing file
// (the caller then says it could not load it), never by ending the program.
TEST_F(filesystem_test, names_that_are_not_utf8_are_missing_files) {
    mount({{"_assets_other.png", "in the archive"}});
    const std::string asset = "/assets/caf\xE9.png";
    const std::string folder = "assets/caf\xE9";
    const auto read = filesystem_.read_file(path_utils::path_t(asset));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "Error loading file: " + asset);
    EXPECT_EQ(filesystem_.resolve_disk_path(asset, true), "");
    EXPECT_EQ(filesystem_.make_absolute(folder, true), "");
    EXPECT_FALSE(filesystem_.is_directory(folder));
    EXPECT_EQ(filesystem_.get_file_time_str(asset), 0);
    EXPECT_TRUE(filesystem_.find_files(folder, "*.*", true).empty());
    const std::string archive = utf8(root_) + "/caf\xE9.dat";
    const auto mounted = filesystem_.mount_archive(archive);
    ASSERT_FALSE(mounted.has_value());
    EXPECT_EQ(mounted.error(), "Attempting to mount non-existant archive: " + archive);
    // A name sent to the disk by the file map is looked for there.
    filesystem_.set_file_map({{"/assets/mapped.png", asset}});
    EXPECT_FALSE(filesystem_.exists_str("/assets/mapped.png"));
    EXPECT_FALSE(filesystem_.read_file(path_utils::path_t("/assets/mapped.png")).has_value());
}

// update_file_watches calls back only the requests whose last argument is true, with the path
// lowercased: "/Assets/A.toml" arrives as "/assets/a.toml". Removing id -1 logs nothing, while an
// unknown id such as 4 logs an info line.
TEST_F(filesystem_test, watches_only_honour_trigger_requests) {
    std::vector<std::string> called;
    auto record = [&](const std::string& path) { called.push_back(path); };
    EXPECT_TRUE(filesystem_.add_file_watch({path_utils::path_t("/Assets/A.toml"), record, true}).has_value());
    EXPECT_TRUE(filesystem_.add_file_watch({path_utils::path_t("/assets/b.toml"), record, false}).has_value());
    EXPECT_TRUE(filesystem_.trigger_file_watch("/c.toml", record, true).has_value());
    EXPECT_TRUE(filesystem_.trigger_file_watch("/d.toml", record, false).has_value());
    filesystem_.update_file_watches();
    EXPECT_EQ(called, (std::vector<std::string>{"/assets/a.toml", "/c.toml"}));

    filesystem_.remove_file_watch(-1);
    EXPECT_TRUE(take_log().empty());
    filesystem_.remove_file_watch(4);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"INF Unable to find file watch for id: 4 when removing"}));
    EXPECT_FALSE(filesystem_.is_read_only());
}

// init roots the file system at the folder of the running executable. The module path names an
// existing file, and the root is an existing directory written only with '/' and shorter than the
// module path.
TEST(filesystem, root_is_the_folder_of_the_executable) {
    filesystem_impl_t filesystem;
    ASSERT_TRUE(filesystem.init().has_value());
    const std::string module_path = filesystem.get_module_path();
    const std::string root = filesystem.get_root_dir();
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.find('\\'), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(fs::path(std::u8string(module_path.begin(), module_path.end()))));
    EXPECT_TRUE(fs::is_directory(fs::path(std::u8string(root.begin(), root.end()))));
    EXPECT_GT(module_path.size(), root.size());
}

// An unknown name and a null name both return false and leave the caller's buffer unchanged.
TEST(filesystem, missing_resource_reads_as_false) {
    filesystem_impl_t filesystem;
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_FALSE(filesystem.read_resource("NO_SUCH_RESOURCE", bytes));
    EXPECT_FALSE(filesystem.read_resource(nullptr, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
}

// Built only where the test program embeds tests/data/filesystem/test_resources.rc.
#ifdef ZEMO_TEST_RESOURCES
TEST(filesystem, embedded_resources_read_as_stored) {
    filesystem_impl_t filesystem;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(filesystem.read_resource("FS_TEST_NAME", bytes));
    EXPECT_EQ(text_of(bytes), "mrl_glimmer.dat");  // no terminator: the name is used as it is
    ASSERT_TRUE(filesystem.read_resource("FS_TEST_FILE", bytes));
    // The explicit length of 17 keeps the zero byte and the bytes after it.
    EXPECT_EQ(text_of(bytes), std::string("resource bytes\x00\x01\xff", 17));
}
#endif

// Both '/' and '\' become '_', and letter case is kept.
TEST(filesystem, flatten_path_replaces_both_separators) {
    EXPECT_EQ(flatten_path("/assets/ops/op_mainloop/fxaa.toml"), "_assets_ops_op_mainloop_fxaa.toml");
    EXPECT_EQ(flatten_path("\\Tmp\\ShaderCache.bin"), "_Tmp_ShaderCache.bin");
}
