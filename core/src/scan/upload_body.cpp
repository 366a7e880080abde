#include "scan/upload_body.h"

#include <algorithm>
#include <cstddef>

#include <zstd.h>

#include <qv/error.h>

namespace qv::core {
namespace {

__extension__ typedef unsigned __int128 u128;

// The sort key of one row. The unit price is worked out once per row rather than once per
// comparison; ties are broken by the row's position, which makes the unstable std::sort give
// exactly the order of a stable sort.
struct SortKey {
    std::uint64_t item_variant;  // item id above, the variant with its sign bit flipped below
    u128 unit_price;
    std::uint32_t count;
    std::uint64_t min_bid;
    std::uint8_t time_left;
    std::uint32_t index;
};

// buyout × 1,000,000 ÷ count, rounded down and exact (the product needs up to 84 bits); 0 when
// count is 0, so such rows come first within their item and variant.
u128 unit_price(const AuctionRow& row) {
    if (row.count == 0) {
        return 0;
    }
    return u128{row.buyout} * 1'000'000u / row.count;
}

bool operator<(const SortKey& a, const SortKey& b) {
    if (a.item_variant != b.item_variant) return a.item_variant < b.item_variant;
    if (a.unit_price != b.unit_price) return a.unit_price < b.unit_price;
    if (a.count != b.count) return a.count < b.count;
    if (a.min_bid != b.min_bid) return a.min_bid < b.min_bid;
    if (a.time_left != b.time_left) return a.time_left < b.time_left;
    return a.index < b.index;
}

void put_leb128(std::vector<std::uint8_t>& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// In unsigned arithmetic: shifting a negative value left is undefined.
std::uint32_t zigzag(std::int32_t v) {
    return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}

}  // namespace

std::vector<std::uint8_t> encode_qvs1(std::span<const AuctionRow> rows) {
    const std::size_t n = rows.size();
    std::vector<SortKey> keys;
    keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const AuctionRow& row = rows[i];
        keys.push_back({(std::uint64_t{row.item_id} << 32) | (static_cast<std::uint32_t>(row.variant) ^ 0x8000'0000u),
                        unit_price(row), row.count, row.min_bid, row.time_left, static_cast<std::uint32_t>(i)});
    }
    std::sort(keys.begin(), keys.end());
    // One gather into the sorted copy; the column passes then read it in order.
    std::vector<AuctionRow> sorted;
    sorted.reserve(n);
    for (const SortKey& key : keys) sorted.push_back(rows[key.index]);
    keys = {};

    std::vector<std::uint8_t> out;
    out.reserve(12 * n + 16);
    out.insert(out.end(), {'Q', 'V', 'S', '1'});
    put_leb128(out, n);
    std::uint32_t previous_item = 0;
    for (const AuctionRow& row : sorted) {
        put_leb128(out, row.item_id - previous_item);
        previous_item = row.item_id;
    }
    for (const AuctionRow& row : sorted) put_leb128(out, zigzag(row.variant));
    for (const AuctionRow& row : sorted) put_leb128(out, row.count);
    for (const AuctionRow& row : sorted) put_leb128(out, row.buyout);
    for (const AuctionRow& row : sorted) put_leb128(out, row.min_bid);
    for (const AuctionRow& row : sorted) out.push_back(row.time_left);
    return out;
}

std::vector<std::uint8_t> encode_upload_body(std::span<const AuctionRow> rows) {
    const std::vector<std::uint8_t> plain = encode_qvs1(rows);
    std::vector<std::uint8_t> body(ZSTD_compressBound(plain.size()));
    const std::size_t size = ZSTD_compress(body.data(), body.size(), plain.data(), plain.size(), 12);
    if (ZSTD_isError(size)) {
        fatal("zstd compression of an in-memory buffer");
    }
    body.resize(size);
    return body;
}

}  // namespace qv::core
