// Scan data in the "deflate+base64" encoding. A target of its own rather than a mode of the CSV
// target: random bytes almost never form a deflate stream that holds a CSV text, so the input is
// used three ways: compressed here (the result must equal decoding it as plain CSV, errors
// included), taken as the deflate stream itself (corrupt and cut streams), and taken as the
// Base64 text (the strict decoder and the trimming).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <zlib.h>

#include "scan/decode.h"

namespace {

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
    }
    if (bytes.size() - i == 1) {
        const unsigned v = at(i) << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

std::string deflate_raw(std::string_view text) {
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) __builtin_trap();
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) __builtin_trap();
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

qv::core::ScanRecord scan_of(std::string encoding, std::string data) {
    qv::core::ScanRecord scan;
    scan.id = "fuzz";
    scan.encoding = std::move(encoding);
    scan.data = std::move(data);
    return scan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const auto plain = qv::core::decode_scan_data(scan_of("csv", input));
    const auto deflated = qv::core::decode_scan_data(scan_of("deflate+base64", base64(deflate_raw(input))));
    if (plain != deflated) {
        __builtin_trap();
    }

    (void)qv::core::decode_scan_data(scan_of("deflate+base64", base64(input)));
    (void)qv::core::decode_scan_data(scan_of("deflate+base64", input));
    return 0;
}
