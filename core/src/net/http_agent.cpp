#include "net/http_agent.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include <qv/error.h>
#include <qv/http.h>

#include "net/absolute_url.h"
#include "text/ascii.h"

namespace qv::core {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal("libcurl could not be initialised");
    });
}

bool usable_proxy(const std::string& value) {
    if (value.empty()) return false;
    std::string url = value.find("://") == std::string::npos ? "http://" + value : value;
    auto scheme = absolute_url_scheme(url);
    if (!scheme) return false;
    static constexpr std::array<std::string_view, 6> known = {"http",   "https",   "socks4",
                                                              "socks4a", "socks5", "socks5h"};
    return std::find(known.begin(), known.end(), *scheme) != known.end();
}

}  // namespace

bool is_safe_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7f;
    });
}

ProxySettings proxy_from_environment() {
    ProxySettings settings;
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        const char* value = std::getenv(name);
        if (value && usable_proxy(value)) {
            settings.proxy = value;
            break;
        }
    }
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (const char* value = std::getenv(name)) {
            settings.no_proxy = value;
            break;
        }
    }
    return settings;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name)) return value;
    return std::nullopt;
}

struct HttpAgent::Shared {
    AgentSettings settings;
    ProxySettings proxy;
    std::string user_agent;

    // DNS answers and TLS sessions are shared through libcurl's share object. Live connections are
    // not: libcurl does not support one connection cache used by concurrent threads, so they stay
    // in the easy handles, which go back to this pool after each request. A thread that makes
    // requests one after another gets its handle, and so its open connections, back.
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    std::mutex pool_lock;
    std::vector<CURL*> idle;

    ~Shared() {
        for (CURL* h : idle) curl_easy_cleanup(h);
        if (share) curl_share_cleanup(share);
    }

    CURL* take() {
        {
            std::lock_guard lock(pool_lock);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        CURL* h = curl_easy_init();
        if (!h) fatal("out of memory");
        return h;
    }

    // Reset at once: the options still point at the finished request's buffers and header list,
    // which go away with it. The handle keeps its live connection.
    void give_back(CURL* h) {
        curl_easy_reset(h);
        std::lock_guard lock(pool_lock);
        idle.push_back(h);
    }
};

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HttpAgent::Shared*>(user)->share_locks.at(static_cast<std::size_t>(data)).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<HttpAgent::Shared*>(user)->share_locks.at(static_cast<std::size_t>(data)).unlock();
}

// One exchange in progress: what the callbacks gather.
struct Exchange {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    bool final_headers = false;   // the headers of the response that is handed back are complete
    bool stopped_on_purpose = false;
    bool has_location = false;
    std::optional<std::uint64_t> announced;
};

// A Content-Length is only believed when it is a plain unsigned integer that fits.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string over_limit_text(const HttpRequest& request) {
    return fmt::format("{}: response body is larger than {} bytes", request.url, request.body_limit);
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_followed_redirect(long status, bool has_location) { return has_location && is_redirect_status(status); }

// libcurl follows a Location header on any 3xx answer: a 304 (or 300, 305, 306) carrying one
// would bring another resource's body back as the answer to a conditional request.
bool is_unfollowed_3xx_with_location(long status, bool has_location) {
    return has_location && status >= 300 && status < 400 && !is_redirect_status(status);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx): forget the last one's headers.
        ex.response.headers.clear();
        ex.has_location = false;
        auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                status = status * 10 + (line[i] - '0');
        }
        ex.response.status = status;
        return n;
    }
    if (trim(line).empty()) {
        const long status = ex.response.status;
        if (status >= 200 && !is_followed_redirect(status, ex.has_location)) {
            ex.final_headers = true;
            if (is_unfollowed_3xx_with_location(status, ex.has_location)) {
                // Ending the exchange here is the only way to keep libcurl from following it. Such
                // an answer has no body that anyone reads.
                ex.stopped_on_purpose = true;
                return 0;
            }
            const auto length = ex.response.header("content-length");
            const bool bodiless = status == 204 || status == 304 || (length && *length == "0");
            if (ex.request->want_body && !ex.request->want_body(status) && !bodiless) {
                // The body is not needed: don't wait for it (it may never come). The connection
                // goes with it; one without a body to skip stays open for the next request.
                ex.stopped_on_purpose = true;
                return 0;
            }
            ex.announced = length ? parse_length(*length) : std::nullopt;
            if (ex.announced && *ex.announced > ex.request->body_limit) {
                // Announced too large: stop before any of it is read.
                ex.response.body_error = over_limit_text(*ex.request);
                ex.response.body_over_limit = true;
                return 0;
            }
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (ascii_iequals(name, "location")) ex.has_location = true;
    ex.response.headers.emplace_back(std::move(name), std::move(value));
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    if (ex.response.body.size() + n > ex.request->body_limit) {
        ex.response.body_error = over_limit_text(*ex.request);
        ex.response.body_over_limit = true;
        return 0;
    }
    if (ex.request->on_chunk) ex.request->on_chunk(std::string_view(data, n), ex.announced);
    ex.response.body.append(data, n);
    return n;
}

template <typename T>
void set(CURL* h, CURLoption option, T value) {
    if (curl_easy_setopt(h, option, value) != CURLE_OK)
        fatal(fmt::format("libcurl refused option {}", static_cast<int>(option)));
}

}  // namespace

HttpAgent HttpAgent::create(const AgentSettings& settings) {
    init_curl_once();
    auto shared = std::make_shared<Shared>();
    shared->settings = settings;
    shared->proxy = proxy_from_environment();
    shared->user_agent = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    shared->share = curl_share_init();
    if (!shared->share) fatal("out of memory");
    curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return HttpAgent(std::move(shared));
}

const std::string& HttpAgent::own_user_agent() const { return shared_->user_agent; }
const std::string& HttpAgent::proxy() const { return shared_->proxy.proxy; }
const std::string& HttpAgent::no_proxy() const { return shared_->proxy.no_proxy; }

HttpResult HttpAgent::send(const HttpRequest& request) const {
    auto fail = [&](std::string_view what) { return std::unexpected(fmt::format("{}: {}", request.url, what)); };

    // libcurl would quietly put "http://" before an address without a scheme; we don't guess.
    auto scheme = absolute_url_scheme(request.url);
    if (!scheme) return fail("not an absolute URL");
    if (!is_request_scheme(*scheme)) return fail(fmt::format("unsupported URL scheme {}", *scheme));
    if (request.https_only && *scheme != "https") return fail("not an https address");

    curl_slist* header_list = nullptr;
    struct ListGuard {
        curl_slist*& list;
        ~ListGuard() { curl_slist_free_all(list); }
    } list_guard{header_list};
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(header_list, line.c_str());
        if (!next) fatal("out of memory");
        header_list = next;
    };
    bool has_user_agent = false;
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char))
            return fail(fmt::format("bad header name \"{}\"", name));
        if (!is_safe_header_value(value)) return fail(fmt::format("header {} holds a control character", name));
        has_user_agent = has_user_agent || ascii_iequals(name, "user-agent");
        has_content_type = has_content_type || ascii_iequals(name, "content-type");
        // "Name:" with nothing after it tells libcurl to drop the header; "Name;" sends it empty.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (request.body) {
        // No "Expect: 100-continue" round trip, and no form content type the caller didn't ask for.
        add("Expect:");
        if (!has_content_type) add("Content-Type:");
    }

    Shared& s = *shared_;
    CURL* h = s.take();
    struct HandleGuard {
        Shared& shared;
        CURL* handle;
        ~HandleGuard() { shared.give_back(handle); }
    } handle_guard{s, h};

    Exchange ex;
    ex.request = &request;
    char error_buffer[CURL_ERROR_SIZE] = {};

    set(h, CURLOPT_URL, request.url.c_str());
    set(h, CURLOPT_SHARE, s.share);
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_ERRORBUFFER, error_buffer);
    set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    const char* protocols = request.https_only ? "https" : "http,https";
    set(h, CURLOPT_PROTOCOLS_STR, protocols);
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    set(h, CURLOPT_FOLLOWLOCATION, 1L);
    set(h, CURLOPT_MAXREDIRS, 10L);
    // Custom Authorization headers then stay with the host (scheme, name and port) they were
    // meant for and are not sent on a redirect elsewhere.
    set(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(s.settings.request_timeout.count()));
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.settings.connect_timeout.count()));
    if (request.accept_gzip) set(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (s.settings.ca_file) set(h, CURLOPT_CAINFO, s.settings.ca_file->c_str());
    // Set both explicitly: libcurl's own reading of the environment has another order and ignores
    // upper-case HTTP_PROXY; an empty proxy turns its reading off.
    set(h, CURLOPT_PROXY, s.proxy.proxy.c_str());
    set(h, CURLOPT_NOPROXY, s.proxy.no_proxy.c_str());
    set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!has_user_agent) set(h, CURLOPT_USERAGENT, s.user_agent.c_str());
    set(h, CURLOPT_HTTPHEADER, header_list);
    set(h, CURLOPT_HEADERFUNCTION, on_header);
    set(h, CURLOPT_HEADERDATA, &ex);
    set(h, CURLOPT_WRITEFUNCTION, on_body);
    set(h, CURLOPT_WRITEDATA, &ex);
    if (request.method == "POST") {
        set(h, CURLOPT_POST, 1L);
        // libcurl reads the body from this pointer during the transfer: it must outlive perform.
        static const char empty[] = "";
        const char* data = request.body ? request.body->data() : empty;
        const std::size_t size = request.body ? request.body->size() : 0;
        set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        set(h, CURLOPT_POSTFIELDS, data);
    } else if (request.method != "GET") {
        set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.response.status);
        return std::move(ex.response);
    }
    if (rc == CURLE_WRITE_ERROR && ex.stopped_on_purpose) return std::move(ex.response);
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && request.https_only) return fail("redirected to an address that is not https");
    const std::string description = error_buffer[0] ? std::string(trim(error_buffer)) : curl_easy_strerror(rc);
    if (ex.final_headers) {
        // The status is in; only the body failed.
        if (!ex.response.body_error) ex.response.body_error = fmt::format("{}: {}", request.url, description);
        return std::move(ex.response);
    }
    return fail(description);
}

// The façade for app/: the agent with its settings, and a GET that reads only a 2xx body.
struct HttpClient::Impl {
    HttpAgent agent;
};

HttpClient HttpClient::create(const HttpClientSettings& settings) {
    const AgentSettings agent_settings{.request_timeout = settings.request_timeout,
                                       .connect_timeout = settings.connect_timeout,
                                       .ca_file = settings.ca_file};
    return HttpClient(std::make_shared<const Impl>(Impl{HttpAgent::create(agent_settings)}));
}

std::expected<FetchResponse, std::string> HttpClient::get(const FetchRequest& request) const {
    HttpRequest http{.method = "GET",
                     .url = request.url,
                     .headers = request.headers,
                     .body = std::nullopt,
                     .body_limit = request.body_limit,
                     .want_body = [](long status) { return status >= 200 && status <= 299; },
                     .https_only = request.https_only,
                     .on_chunk = request.on_chunk,
                     // Progress counts received bytes against the Content-Length: both must
                     // be of the same, undecoded body.
                     .accept_gzip = false};
    auto sent = impl_->agent.send(http);
    if (!sent) return std::unexpected(std::move(sent.error()));
    return FetchResponse{.status = sent->status,
                         .headers = std::move(sent->headers),
                         .body = std::move(sent->body),
                         .body_error = std::move(sent->body_error),
                         .body_over_limit = sent->body_over_limit};
}

}  // namespace qv::core
