/*
 * Maps request paths to embedded, brotli-compressed page files and produces the decompressed body
 * with its MIME type. serve_page chains find_page_file, brotli_decompress and mime_type_of, then
 * adds the content security policy for HTML documents. lookup is a linear scan, so the first table
 * entry with a matching path wins.
 */
#include "shell/page_server.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace qv::app::shell {

namespace {

const config::PageFile* lookup(std::span<const config::PageFile> table, std::string_view path) {
    for (const auto& file : table)
        if (file.path == path) return &file;
    return nullptr;
}

bool is_document(std::string_view mime) { return mime == "text/html"; }

}  // namespace

const config::PageFile* find_page_file(std::span<const config::PageFile> table, std::string_view request_path) {
    std::string_view path = request_path;
    // Example: "/about/" becomes "/about", then "about", then "/about", and is tried as "/about",
    // "/about.html" and "/about/index.html" before the "/index.html" fallback; "/" becomes
    // "index.html".
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) path = "index.html";
    while (path.starts_with('/')) path.remove_prefix(1);
    // Appended, not "/" + a temporary: that form draws a bogus -Wrestrict from GCC 12 at -O3
    // (GCC bug 105651).
    std::string rooted = "/";
    rooted += path;

    for (const std::string& candidate : {rooted, rooted + ".html", rooted + "/index.html"})
        if (const auto* file = lookup(table, candidate)) return file;
    return lookup(table, "/index.html");
}

std::string_view mime_type_of(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    }};
    // Suffixes are tested in table order and the first match wins; "a.mjs" does not end in ".js",
    // so those two entries never overlap.
    for (const auto& [extension, type] : types)
        if (path.ends_with(extension)) return type;
    return "application/octet-stream";
}

std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> compressed, std::size_t size) {
    std::string out(size, '\0');
    // On input the capacity of out, on output how many bytes were written.
    std::size_t decoded = size;
    const auto result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected(std::string("the brotli stream is damaged"));
    // A stream that decodes to fewer bytes than the table promises is refused rather than served
    // with trailing zeros.
    if (decoded != size) return std::unexpected(std::string("the brotli stream has the wrong length"));
    return out;
}

std::expected<PageResponse, std::string> serve_page(std::span<const config::PageFile> table,
                                                    std::string_view content_security_policy,
                                                    std::string_view request_path) {
    const auto* file = find_page_file(table, request_path);
    if (!file) return std::unexpected("no page file for " + std::string(request_path));
    auto body = brotli_decompress(file->compressed, file->size);
    if (!body) return std::unexpected(std::string(file->path) + ": " + body.error());
    PageResponse response{.body = std::move(*body), .mime_type = mime_type_of(file->path), .content_security_policy = {}};
    // Scripts, styles and images go out without a policy header; the HTML document's policy covers
    // what it loads.
    if (is_document(response.mime_type)) response.content_security_policy = content_security_policy;
    return response;
}

bool is_own_page_uri(std::string_view uri) {
    // The origin and then the path's slash, so "qv://localhost.evil/" or "qv://localhost@x/" fail.
    return uri.starts_with(page_origin) && uri.substr(page_origin.size()).starts_with('/');
}

}  // namespace qv::app::shell
