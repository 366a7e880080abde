/*
 * Connects the WebKit custom scheme to the page server. register_page_scheme keeps the file table
 * and policy in a heap PageSource owned by the web context. answer runs for each request: it
 * checks the address, asks serve_page for the body and wraps it in a response with its content
 * type and headers.
 */
#include "shell/page_scheme.h"

#include <string>

#include <libsoup/soup.h>
#include <qv/log.h>

#include "shell/page_server.h"

namespace qv::app::shell {

namespace {

struct PageSource {
    std::span<const config::PageFile> files;
    std::string_view policy;
};

void answer(WebKitURISchemeRequest* request, gpointer data) {
    const auto* source = static_cast<const PageSource*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    // Only addresses under the page's own origin are served; serve_page looks at the path alone
    // and falls back to /index.html, so without this check any host would be answered.
    if (!uri || !is_own_page_uri(uri)) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto response = serve_page(source->files, source->policy, webkit_uri_scheme_request_get_path(request));
    if (!response) {
        qv::log::target("quorvantile_shell").error("couldn't serve {}: {}", uri, response.error());
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, response.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto length = static_cast<gint64>(response->body.size());
    // The body moves into a heap string that the GBytes frees once the stream is done with it, so
    // the data outlives this function without a copy.
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer text) { delete static_cast<std::string*>(text); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    // mime_type and the policy are string_views; these copies give the C calls null-terminated
    // text.
    const std::string mime(response->mime_type);
    WebKitURISchemeResponse* scheme_response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_content_type(scheme_response, mime.c_str());
    webkit_uri_scheme_response_set_status(scheme_response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    if (response->content_security_policy) {
        const std::string policy(*response->content_security_policy);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(scheme_response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, scheme_response);
    // This function's own references are dropped once the response is handed to the request.
    g_object_unref(scheme_response);
    g_object_unref(stream);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::span<const config::PageFile> files,
                          std::string_view content_security_policy) {
    const std::string scheme(page_scheme);
    // Deleted by the destroy notify when the context drops the scheme handler.
    auto* source = new PageSource{files, content_security_policy};
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, source,
                                           [](gpointer data) { delete static_cast<PageSource*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qv::app::shell
