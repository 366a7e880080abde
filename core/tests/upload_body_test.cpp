/*
 * Checks the upload body encoder against code written separately in this file. encode_qvs1 sorts
 * the rows into upload order and writes the "QVS1" magic, the row count and then one column per
 * field: item ids as deltas, variants zigzagged, count, buyout and min bid as LEB128, and time
 * left as raw bytes. encode_upload_body's output, once decompressed by the zstd tool, is exactly
 * that encoding. read_qvs1 and sorted_by_hand are independent versions of the decoder and of the
 * order, so the encoder is never judged against itself. random_rows feeds the order tests with
 * narrow value ranges so that ties occur.
 */
#include "scan/upload_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/test_support.h"

namespace qv::core {
// Readable rows in failure messages.
inline void PrintTo(const AuctionRow& r, std::ostream* os) {
    *os << fmt::format("{{{}:{} x{} buyout {} bid {} t{}}}", r.item_id, r.variant, r.count, r.buyout, r.min_bid,
                       r.time_left);
}
}  // namespace qv::core

namespace {

using qv::core::AuctionRow;
using qv::core::encode_qvs1;
using qv::core::encode_upload_body;
using Bytes = std::vector<std::uint8_t>;

// Builds an expected body from the magic QVS1 and the given bytes, so each byte-layout case lists
// only what follows the magic.
Bytes qvs1(std::initializer_list<std::uint8_t> after_magic) {
    Bytes bytes;
    bytes.reserve(4 + after_magic.size());
    for (const char c : std::string_view("QVS1")) bytes.push_back(static_cast<std::uint8_t>(c));
    for (const std::uint8_t b : after_magic) bytes.push_back(b);
    return bytes;
}

// Reads a QVS1 body back into rows, independently of the encoder; fails the test on a malformed one.
std::vector<AuctionRow> read_qvs1(const Bytes& bytes) {
    std::size_t pos = 4;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QVS1");
    // Unsigned LEB128 holds seven bits per byte, lowest group first, with the high bit set on
    // every byte but the last. If the bytes run out, or the shift passes 63, a failure is recorded
    // and the value read so far is returned, so a broken body fails the test instead of looping or
    // reading past the end.
    auto leb = [&] {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            if (pos >= bytes.size() || shift > 63) {
                ADD_FAILURE() << "truncated LEB128";
                return v;
            }
            const std::uint8_t b = bytes[pos++];
            v |= std::uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) return v;
        }
    };
    // The body is column-major: the row count, then one column per field in the order below, each
    // column holding one value per row.
    std::vector<AuctionRow> rows(leb());
    std::uint32_t item = 0;
    // Each item id is stored as the difference from the previous row's id, which stays
    // non-negative because the encoder sorts by item first. For example, ids 300, 300 are stored
    // as 300, 0.
    for (auto& r : rows) r.item_id = item += static_cast<std::uint32_t>(leb());
    for (auto& r : rows) {
        const auto z = static_cast<std::uint32_t>(leb());
        // Zigzag decoding: z = 1 gives -1, z = 4,294,967,294 gives 2^31 − 1, and z = 4,294,967,295
        // gives 2,147,483,647 ^ -1 = -2^31.
        r.variant = static_cast<std::int32_t>(z >> 1) ^ -static_cast<std::int32_t>(z & 1);
    }
    for (auto& r : rows) r.count = static_cast<std::uint32_t>(leb());
    for (auto& r : rows) r.buyout = leb();
    for (auto& r : rows) r.min_bid = leb();
    // Time left takes one raw byte per row, not a LEB128 value.
    for (auto& r : rows) r.time_left = pos < bytes.size() ? bytes[pos++] : 0;
    // This check catches an encoder that writes bytes past the six columns.
    EXPECT_EQ(pos, bytes.size()) << "bytes after the last column";
    return rows;
}

// The upload order, written the plain way: the unit price worked out in each comparison.
std::vector<AuctionRow> sorted_by_hand(std::vector<AuctionRow> rows) {
    __extension__ typedef unsigned __int128 u128;
    // The unit price is buyout × 1,000,000 / count, computed in 128 bits because the product can
    // pass 2^64. A count of 0 gives unit price 0 instead of dividing by zero.
    auto unit = [](const AuctionRow& r) -> u128 {
        return r.count == 0 ? 0 : static_cast<u128>(r.buyout) * 1'000'000 / r.count;
    };
    // stable_sort keeps decoded order among rows that tie on every key. Buyout is not a key of its
    // own; it counts only through the unit price.
    std::stable_sort(rows.begin(), rows.end(), [&](const AuctionRow& a, const AuctionRow& b) {
        if (a.item_id != b.item_id) return a.item_id < b.item_id;
        if (a.variant != b.variant) return a.variant < b.variant;
        if (unit(a) != unit(b)) return unit(a) < unit(b);
        if (a.count != b.count) return a.count < b.count;
        if (a.min_bid != b.min_bid) return a.min_bid < b.min_bid;
        return a.time_left < b.time_left;
    });
    return rows;
}

std::vector<AuctionRow> random_rows(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<AuctionRow> rows(n);
    for (auto& r : rows) {
        // Few distinct values, so that ties at every level of the order occur.
        r.item_id = static_cast<std::uint32_t>(random() % 20);
        r.variant = static_cast<std::int32_t>(random() % 5) - 2;
        r.count = static_cast<std::uint32_t>(random() % 4);
        r.buyout = random() % 3 == 0 ? random() : random() % 8;
        r.min_bid = random() % 3;
        r.time_left = static_cast<std::uint8_t>(random() % 3);
    }
    return rows;
}

TEST(UploadBody, ByteLayout) {
    struct Case {
        std::string name;
        std::vector<AuctionRow> rows;
        Bytes expected;
    };
    // Worked case "one row": the count byte 0x01; item 300 as 0xAC 0x02 (the low seven bits 0x2C
    // plus the high bit, then 300 >> 7 = 2); variant 0; count 1; buyout 128 as 0x80 0x01; min bid
    // 0; and the raw time-left byte 2. In "zigzag variants" the items become 1, 0, 0, and the
    // variants appear in sorted order.
    const std::vector<Case> cases{
        {"no rows", {}, qvs1({0x00})},
        {"one row", {{300, 0, 1, 128, 0, 2}}, qvs1({0x01, 0xAC, 0x02, 0x00, 0x01, 0x80, 0x01, 0x00, 0x02})},
        {"same item twice",
         {{300, 0, 1, 5, 0, 1}, {300, 0, 1, 7, 0, 1}},
         qvs1({0x02, 0xAC, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x05, 0x07, 0x00, 0x00, 0x01, 0x01})},
        {"zigzag variants",
         {{1, -1, 0, 0, 0, 0}, {1, 2'147'483'647, 0, 0, 0, 0}, {1, -2'147'483'647 - 1, 0, 0, 0, 0}},
         qvs1({0x03, 0x01, 0x00, 0x00,                     // items
               0xFF, 0xFF, 0xFF, 0xFF, 0x0F,               // -2^31 as 4,294,967,295
               0x01,                                       // -1 as 1
               0xFE, 0xFF, 0xFF, 0xFF, 0x0F,               // 2^31-1 as 4,294,967,294
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"largest values",
         {{4'294'967'295u, 0, 4'294'967'295u, ~0ULL, ~0ULL, 255}},
         qvs1({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F,
               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode_qvs1(c.rows), c.expected) << c.name;
    }
}

TEST(UploadBody, CanonicalOrder) {
    struct Case {
        std::string name;
        std::vector<AuctionRow> rows;  // in decoded order
        std::vector<std::size_t> order;  // the input positions in upload order
    };
    // Worked case "unit price rounds down, then count": 20·10^6/6 and 10·10^6/3 both floor to
    // 3,333,333, which is below the single row's 4,000,000. The count then puts 3 before 6, giving
    // positions 1, 0, 2. In "stable" every unit price floors to 0, so the differing buyouts do not
    // reorder the rows.
    const std::vector<Case> cases{
        {"item, then signed variant", {{2, 0, 1, 1, 0, 1}, {1, 1, 1, 1, 0, 1}, {1, -1, 1, 1, 0, 1}}, {2, 1, 0}},
        {"unit price, not buyout", {{5, 0, 1, 100, 0, 1}, {5, 0, 10, 500, 0, 1}}, {1, 0}},
        {"count 0 has unit price 0", {{5, 0, 1, 1, 0, 1}, {5, 0, 0, 900, 0, 1}}, {1, 0}},
        // 2^63 copper × 1,000,000 does not fit in 64 bits; wrapped it would be 0.
        {"unit price beyond 64 bits", {{5, 0, 1, 1ULL << 63, 0, 1}, {5, 0, 1, 10'000'000'000'000, 0, 1}}, {1, 0}},
        {"unit price rounds down, then count", {{5, 0, 6, 20, 0, 1}, {5, 0, 3, 10, 0, 1}, {5, 0, 1, 4, 0, 1}}, {1, 0, 2}},
        {"then min bid, then time left", {{5, 0, 1, 1, 9, 1}, {5, 0, 1, 1, 8, 2}, {5, 0, 1, 1, 8, 1}}, {2, 1, 0}},
        // Equal unit price (0) and equal in every other compared field: decoded order stays.
        {"stable", {{5, 0, 3'000'000, 2, 0, 1}, {5, 0, 3'000'000, 1, 0, 1}, {5, 0, 3'000'000, 2, 0, 1}}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<AuctionRow> expected;
        for (std::size_t i : c.order) expected.push_back(c.rows[i]);
        // The order is checked by decoding the encoder's own output, which also round-trips every
        // field through read_qvs1.
        EXPECT_EQ(read_qvs1(encode_qvs1(c.rows)), expected) << c.name;
    }
}

TEST(UploadBody, SameAuctionsInAnotherOrderGiveTheSameBody) {
    std::vector<AuctionRow> rows = random_rows(2000, 1);
    // With a count from 1 to 3, different buyouts always give different unit prices, so rows that
    // tie on every key are identical. A zero count would let rows that differ only in buyout tie
    // and keep their shuffled order, making the body depend on input order.
    for (auto& r : rows) r.count = r.count == 0 ? 1 : r.count;  // tied rows then differ in nothing
    std::vector<AuctionRow> shuffled = rows;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    const std::vector<AuctionRow> before = shuffled;
    const Bytes body = encode_upload_body(shuffled);
    EXPECT_EQ(shuffled, before) << "the given rows are not changed";
    EXPECT_EQ(body, encode_upload_body(rows));
}

TEST(UploadBody, ZstdToolReadsTheBodyBackAsTheSortedRows) {
    const std::vector<AuctionRow> rows = random_rows(5000, 2);
    const qv::test::TempDir dir;
    const Bytes body = encode_upload_body(rows);
    // The body is written to disk and passed to the external zstd command through std::system, so
    // the test needs zstd on the PATH.
    qv::test::write_file(dir / "body.zst", std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    const std::string command = fmt::format("zstd -q -d -c '{}' > '{}'", (dir / "body.zst").string(), (dir / "body").string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string plain = qv::test::read_file(dir / "body");
    const Bytes bytes(plain.begin(), plain.end());
    // The decompressed bytes must equal the plain QVS1 encoding, and decoding them must give the
    // hand-sorted rows.
    EXPECT_EQ(bytes, encode_qvs1(rows));
    EXPECT_EQ(read_qvs1(bytes), sorted_by_hand(rows));
}

}  // namespace
