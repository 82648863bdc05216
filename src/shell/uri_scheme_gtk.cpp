// The page's own scheme: every request of the web view is answered from the
// embedded asset table, documents with the security policy.
#include <libsoup/soup.h>

#include "app/assets.h"
#include "app/app_config.h"
#include "shell/shell_gtk.h"

namespace shell {
namespace {

// Answers each request for the page's scheme from the embedded assets. A URI outside the page's
// origin, or a path with no asset, finishes with a G_IO_ERROR_NOT_FOUND error.
void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<app::assets::Served> served;
    // One origin only: vantaclip://localhost.
    if (is_page_uri(uri)) served = app::assets::resolve(app::assets::embedded(), path != nullptr ? path : "/");
    if (!served) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri != nullptr ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The size is read first because served->body is moved from on the next line.
    auto size = static_cast<gint64>(served->body.size());
    // The body is handed over without a copy: the GBytes frees the heap string when its last
    // reference goes.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, and the response to the stream, so each
    // local reference is dropped right away.
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    // Only documents get a Content-Security-Policy, built with a new nonce for every response.
    if (served->is_document) {
        auto policy = app::assets::document_policy(app::assets::embedded(), app::assets::new_nonce());
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
    std::string scheme(app::app_config::kUriScheme);
    // The scheme is registered as secure and CORS-enabled, so WebKit treats pages under it as a
    // secure context and applies CORS to requests made through it.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell
