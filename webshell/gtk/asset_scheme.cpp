/*
 * Answers requests for the local scheme by finding the path among the live application's embedded
 * assets, decompressing the Brotli data and handing WebKit the bytes with a MIME type. The scheme
 * is registered once per process, while the application served is a file-wide pointer that can
 * change; with none set, requests get a not-found error.
 */
#include "webshell/gtk/asset_scheme.h"

#include <brotli/decode.h>

#include <string>

#include "webshell/gtk/gtk_app.h"

namespace webshell::gtk {

namespace {

// WebKit keeps the first handler of a scheme on its default context for the life of the
// process, so the handler finds the live application here rather than through a pointer
// that a later application in the same process would outlive.
GtkApp* g_asset_server = nullptr;
bool g_scheme_registered = false;

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  auto* self = g_asset_server;
  if (!self) return finish_not_found(request);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  // Asset paths are matched exactly, so the root has to be given its document's name.
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : self->context().assets) {
    if (asset.path != path) continue;
    std::string out;
    BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    size_t avail_in = asset.brotli.size();
    const uint8_t* next_in = asset.brotli.data();
    BrotliDecoderResult r;
    // Each pass yields at most 4096 bytes, so a 10000-byte document takes at least three. All
    // input is supplied up front, so a request for more input means cut-off data and ends as not
    // found.
    do {
      uint8_t buf[4096];
      size_t avail_out = sizeof buf;
      uint8_t* next_out = buf;
      r = BrotliDecoderDecompressStream(dec, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(dec);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) break;
    // g_bytes_new copies the data, so out may go out of scope; the unrefs below drop only this
    // function's references.
    GBytes* bytes = g_bytes_new(out.data(), out.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    const char* mime = path.ends_with(".html") ? "text/html" : path.ends_with(".js") ? "text/javascript" : "application/octet-stream";
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(out.size()), mime);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return;
  }
  finish_not_found(request);
}

}  // namespace

void serve_assets(WebKitWebContext* web_context, GtkApp* app) {
  // Set before the early return, so that a later application in the process is served too.
  g_asset_server = app;
  if (g_scheme_registered) return;
  g_scheme_registered = true;
  webkit_web_context_register_uri_scheme(web_context, std::string(kLocalScheme).c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kLocalScheme).c_str());
}

void stop_serving_assets(GtkApp* app) {
  // A newer application may have taken over already; an older one's end must not unset it.
  if (g_asset_server == app) g_asset_server = nullptr;
}

}  // namespace webshell::gtk
