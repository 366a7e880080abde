// The upload body from arbitrary rows (29 input bytes each). The body must decompress to exactly
// the QVS1 bytes, and those must read back as the rows in the upload order, worked out here the
// plain way (a stable sort that computes the unit price in every comparison).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <zstd.h>

#include "scan/upload_body.h"

using qv::core::AuctionRow;

namespace {

// Wide enough that any 64-bit buyout times 1,000,000 cannot overflow, since the product stays
// under about 2^84.
__extension__ typedef unsigned __int128 u128;

// Price per item in millionths: buyout 10 with count 3 gives 3,333,333, and a zero count gives 0
// rather than a division by zero.
u128 unit(const AuctionRow& r) { return r.count == 0 ? 0 : u128{r.buyout} * 1'000'000 / r.count; }

// Upload order. Rows that tie on every key are left to the stable sort, which keeps their input
// order.
bool before(const AuctionRow& a, const AuctionRow& b) {
    if (a.item_id != b.item_id) return a.item_id < b.item_id;
    if (a.variant != b.variant) return a.variant < b.variant;
    if (unit(a) != unit(b)) return unit(a) < unit(b);
    if (a.count != b.count) return a.count < b.count;
    if (a.min_bid != b.min_bid) return a.min_bid < b.min_bid;
    return a.time_left < b.time_left;
}

// Reads the QVS1 layout: the magic, the row count, then one column per field. Any malformed or
// leftover byte traps.
std::vector<AuctionRow> read_qvs1(const std::vector<std::uint8_t>& bytes) {
    std::size_t pos = 4;
    if (bytes.size() < 5 || std::memcmp(bytes.data(), "QVS1", 4) != 0) __builtin_trap();
    // LEB128 holds seven bits per byte, low bits first. A shift past 63 traps, so an endless run
    // of continuation bytes stops.
    auto leb = [&] {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            if (pos >= bytes.size() || shift > 63) __builtin_trap();
            const std::uint8_t b = bytes[pos++];
            v |= std::uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) return v;
        }
    };
    std::vector<AuctionRow> rows(leb());
    std::uint32_t item = 0;
    // Item ids are stored as differences from the previous row, summed modulo 2^32.
    for (auto& r : rows) r.item_id = item += static_cast<std::uint32_t>(leb());
    for (auto& r : rows) {
        // Zigzag decoding: 1 becomes -1, 2 becomes 1, 3 becomes -2.
        const auto z = static_cast<std::uint32_t>(leb());
        r.variant = static_cast<std::int32_t>((z >> 1) ^ (0u - (z & 1)));
    }
    for (auto& r : rows) r.count = static_cast<std::uint32_t>(leb());
    for (auto& r : rows) r.buyout = leb();
    for (auto& r : rows) r.min_bid = leb();
    // time_left is one raw byte per row, not a varint.
    for (auto& r : rows) {
        if (pos >= bytes.size()) __builtin_trap();
        r.time_left = bytes[pos++];
    }
    if (pos != bytes.size()) __builtin_trap();
    return rows;
}

template <typename T>
T take(const std::uint8_t*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Fields are packed in native byte order, and a trailing piece shorter than 29 bytes is
    // ignored.
    constexpr std::size_t kRowBytes = 4 + 4 + 4 + 8 + 8 + 1;
    std::vector<AuctionRow> rows;
    for (const std::uint8_t* p = data; p + kRowBytes <= data + size;) {
        AuctionRow r;
        r.item_id = take<std::uint32_t>(p);
        r.variant = take<std::int32_t>(p);
        r.count = take<std::uint32_t>(p);
        r.buyout = take<std::uint64_t>(p);
        r.min_bid = take<std::uint64_t>(p);
        r.time_left = take<std::uint8_t>(p);
        rows.push_back(r);
    }
    const std::vector<AuctionRow> given = rows;

    const std::vector<std::uint8_t> body = qv::core::encode_upload_body(rows);
    if (rows != given) __builtin_trap();
    const unsigned long long content = ZSTD_getFrameContentSize(body.data(), body.size());
    // The frame must state its decompressed size, because the buffer below is sized from it.
    if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN) __builtin_trap();
    std::vector<std::uint8_t> plain(content);
    const std::size_t got = ZSTD_decompress(plain.data(), plain.size(), body.data(), body.size());
    if (ZSTD_isError(got) || got != plain.size()) __builtin_trap();
    // encode_qvs1 gets the unsorted rows, yet its bytes must read back in the sorted order checked
    // below.
    if (plain != qv::core::encode_qvs1(rows)) __builtin_trap();

    std::stable_sort(rows.begin(), rows.end(), before);
    if (read_qvs1(plain) != rows) __builtin_trap();
    return 0;
}
