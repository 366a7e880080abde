/*
 * Decodes strict Base64 through a 256-entry lookup table built at compile time. Every byte outside
 * the alphabet maps to one marker value. The whole text is checked first: where the symbols end,
 * what follows them, then length and padding. Only then are whole groups of four symbols turned
 * into three bytes, and a final partial group is handled on its own. An error is returned before
 * any output is written.
 */
#include "scan/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace qv::core {
namespace {

// Alphabet symbols take the values 0 to 63, so this marker never matches one.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
    return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();

    // The symbols end at the first "="; everything after it must be padding as well.
    std::size_t symbols = 0;
    // Stops at the first byte outside the alphabet, whether it is '=' or anything else.
    while (symbols < size && kTable[in[symbols]] != kInvalid) {
        ++symbols;
    }
    // A non-alphabet byte that is not '=' is reported at its own offset.
    if (symbols < size && in[symbols] != '=') {
        return std::unexpected(invalid_symbol(in[symbols], symbols));
    }
    bool misplaced_padding = false;
    // Past the first '=', any other non-alphabet byte fails at once. An alphabet character is only
    // remembered, so a later invalid byte still decides the message.
    for (std::size_t i = symbols; i < size; ++i) {
        if (in[i] == '=') {
            continue;
        }
        if (kTable[in[i]] == kInvalid) {
            return std::unexpected(invalid_symbol(in[i], i));
        }
        misplaced_padding = true;  // an alphabet character after padding
    }

    // A tail of 1 symbol is six bits, less than one byte, so no padding can complete it; for
    // example, 5 symbols fail here.
    const std::size_t tail = symbols % 4;
    if (tail == 1) {
        return std::unexpected(fmt::format("Invalid input length: {}", symbols));
    }
    const std::size_t padding = size - symbols;
    // (4 - tail) % 4 asks for 0, 2 or 1 '=' for tails 0, 2 and 3. For example, 6 symbols leave
    // tail 2 and need exactly "==".
    if (misplaced_padding || padding != (4 - tail) % 4) {
        return std::unexpected(std::string("Invalid padding"));
    }

    std::string out;
    // For example, 10 symbols make 2 whole groups (6 bytes) plus a tail of 2 (1 byte), 7 bytes in
    // all.
    out.resize(symbols / 4 * 3 + (tail == 0 ? 0 : tail - 1));
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const std::size_t whole = symbols - tail;
    for (std::size_t i = 0; i < whole; i += 4) {
        // Each symbol carries 6 bits. Four of them make a 24-bit value that splits into three
        // bytes, highest first.
        const std::uint32_t v = (std::uint32_t{kTable[in[i]]} << 18) | (std::uint32_t{kTable[in[i + 1]]} << 12) |
                                (std::uint32_t{kTable[in[i + 2]]} << 6) | std::uint32_t{kTable[in[i + 3]]};
        dst[0] = static_cast<unsigned char>(v >> 16);
        dst[1] = static_cast<unsigned char>(v >> 8);
        dst[2] = static_cast<unsigned char>(v);
        dst += 3;
    }
    if (tail != 0) {
        const std::size_t last = symbols - 1;
        // Two symbols carry one byte and leave 4 bits over, three carry two and leave 2 bits.
        const std::uint8_t leftover_mask = tail == 2 ? 0x0F : 0x03;
        // Nonzero leftover bits would let two different texts decode to the same bytes, so they
        // are refused.
        if ((kTable[in[last]] & leftover_mask) != 0) {
            return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", in[last], last));
        }
        std::uint32_t v = (std::uint32_t{kTable[in[whole]]} << 18) | (std::uint32_t{kTable[in[whole + 1]]} << 12);
        if (tail == 3) {
            v |= std::uint32_t{kTable[in[whole + 2]]} << 6;
        }
        dst[0] = static_cast<unsigned char>(v >> 16);
        if (tail == 3) {
            dst[1] = static_cast<unsigned char>(v >> 8);
        }
    }
    return out;
}

}  // namespace qv::core
