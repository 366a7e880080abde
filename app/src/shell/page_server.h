#pragma once
// Serving the embedded page files to the web view: which file a request gets, how it is
// decompressed and with which headers it goes out. No WebKit here, so it is tested on its own.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"

namespace qv::app::shell {

// The scheme the page is served from, and the origin of its documents.
inline constexpr std::string_view page_scheme = "qv";
inline constexpr std::string_view page_origin = "qv://localhost";

struct PageResponse {
    std::string body;
    std::string_view mime_type;
    // Set for a document only: the page's scripts and styles are governed by the document's policy.
    std::optional<std::string_view> content_security_policy;
};

// The table entry a request path gets. Every path resolves: one trailing "/" is dropped (nothing
// left means "index.html"), the path gets exactly one leading "/", then it is looked up as it is,
// with ".html", with "/index.html", and finally the document "/index.html" stands in. Null only
// when the table has no "/index.html" either.
const config::PageFile* find_page_file(std::span<const config::PageFile> table, std::string_view request_path);

std::string_view mime_type_of(std::string_view path);

// Decompresses the brotli stream, which must decode to exactly `size` bytes.
std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> compressed, std::size_t size);

std::expected<PageResponse, std::string> serve_page(std::span<const config::PageFile> table,
                                                    std::string_view content_security_policy,
                                                    std::string_view request_path);

// Whether an address belongs to our own page (the scheme and host the page is served from).
bool is_own_page_uri(std::string_view uri);

}  // namespace qv::app::shell
