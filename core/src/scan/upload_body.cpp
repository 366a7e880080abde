#include "scan/upload_body.h"

#include <algorithm>
#include <cstddef>

#include <zstd.h>

#include <qv/error.h>

namespace qv::core {
namespace {

__extension__ typedef unsigned __int128 u128;

// The sort key of one row, 32 bytes: the order is item and variant, unit price, count, then the
// minimum bid, the time left and the row's position. The unit price is worked out once per row
// rather than once per comparison (it needs up to 84 bits: its high 64 in one word, its low 20
// beside the count in the next); the minimum bid and the time left, which decide only between
// rows equal in all of that, are looked up in the rows. At the inflate cap a scan holds over ten
// million rows, so the key's size is much of the encoder's peak.
struct SortKey {
    std::uint64_t item_variant;  // item id above, the variant with its sign bit flipped below
    std::uint64_t price_high;    // the unit price without its low 20 bits
    std::uint64_t price_low_count;  // the unit price's low 20 bits, then the count
    std::uint32_t index;
};
static_assert(sizeof(SortKey) == 32);

constexpr unsigned price_low_bits = 20;

// buyout × 1,000,000 ÷ count, rounded down and exact (the product needs up to 84 bits); 0 when
// count is 0, so such rows come first within their item and variant.
u128 unit_price(const AuctionRow& row) {
    if (row.count == 0) {
        return 0;
    }
    return u128{row.buyout} * 1'000'000u / row.count;
}

SortKey sort_key(const AuctionRow& row, std::uint32_t index) {
    const u128 price = unit_price(row);
    return {(std::uint64_t{row.item_id} << 32) | (static_cast<std::uint32_t>(row.variant) ^ 0x8000'0000u),
            static_cast<std::uint64_t>(price >> price_low_bits),
            (static_cast<std::uint64_t>(price) & ((std::uint64_t{1} << price_low_bits) - 1)) << 44 |
                std::uint64_t{row.count} << 12,
            index};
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
    for (std::size_t i = 0; i < n; ++i) keys.push_back(sort_key(rows[i], static_cast<std::uint32_t>(i)));
    // Ties are broken by the row's position, which makes the unstable std::sort give exactly the
    // order of a stable sort.
    std::sort(keys.begin(), keys.end(), [rows](const SortKey& a, const SortKey& b) {
        if (a.item_variant != b.item_variant) return a.item_variant < b.item_variant;
        if (a.price_high != b.price_high) return a.price_high < b.price_high;
        if (a.price_low_count != b.price_low_count) return a.price_low_count < b.price_low_count;
        const AuctionRow& x = rows[a.index];
        const AuctionRow& y = rows[b.index];
        if (x.min_bid != y.min_bid) return x.min_bid < y.min_bid;
        if (x.time_left != y.time_left) return x.time_left < y.time_left;
        return a.index < b.index;
    });
    // The order alone, so the keys are gone before the sorted copy is made.
    std::vector<std::uint32_t> order;
    order.reserve(n);
    for (const SortKey& key : keys) order.push_back(key.index);
    // Not `keys = {}`: that is the initializer-list assignment, which keeps the capacity.
    std::vector<SortKey>().swap(keys);
    // One gather into the sorted copy; the column passes then read it in order.
    std::vector<AuctionRow> sorted;
    sorted.reserve(n);
    for (const std::uint32_t index : order) sorted.push_back(rows[index]);
    std::vector<std::uint32_t>().swap(order);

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
