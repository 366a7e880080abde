/*
 * Parses a URL with libcurl's URL API and returns its lower-cased scheme, but only when the URL
 * names a non-empty host. Every refusal carries curl's own message for the matching error code.
 */
#include "net/absolute_url.h"

#include <curl/curl.h>

#include <qv/error.h>

#include "text/ascii.h"

namespace qv::core {

std::expected<std::string, std::string> absolute_url_scheme(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) fatal("out of memory");
    // Frees the parsed handle on every return path.
    struct Guard {
        CURLU* handle;
        ~Guard() { curl_url_cleanup(handle); }
    } guard{parsed};
    // CURLU_NON_SUPPORT_SCHEME lets schemes that libcurl cannot fetch still parse.
    if (const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));
    char* host = nullptr;
    const CURLUcode host_rc = curl_url_get(parsed, CURLUPART_HOST, &host, 0);
    const bool has_host = host_rc == CURLUE_OK && host && *host;
    curl_free(host);
    // A parse that succeeds with an empty host is reported with curl's "no host" message.
    if (!has_host) return std::unexpected(std::string(curl_url_strerror(host_rc == CURLUE_OK ? CURLUE_NO_HOST : host_rc)));
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) {
        curl_free(scheme);
        return std::unexpected(std::string(curl_url_strerror(CURLUE_NO_SCHEME)));
    }
    std::string lower = ascii_lower(scheme);
    curl_free(scheme);
    return lower;
}

}  // namespace qv::core
