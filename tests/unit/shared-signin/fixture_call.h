#pragma once
// A fixture control call over HTTPS, apart from the client under test: the fixture's CA alone is
// trusted, no proxy is asked, and a failure throws, so that a broken fixture never passes for a finding.
#include <libsoup/soup.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace testing_support {

inline std::string fixture_call(const std::string& url, const std::optional<std::string>& post,
                                const std::string& ca_file) {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  SoupSession* session = soup_session_new_with_options("timeout", 10u, "proxy-resolver", nullptr, nullptr);
  GError* error = nullptr;
  GTlsDatabase* ca = g_tls_file_database_new(ca_file.c_str(), &error);
  if (ca) soup_session_set_tls_database(session, ca);
  SoupMessage* msg = soup_message_new(post ? "POST" : "GET", url.c_str());
  if (post) {
    GBytes* bytes = g_bytes_new(post->data(), post->size());
    soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
    g_bytes_unref(bytes);
  }
  GBytes* body = ca && msg ? soup_session_send_and_read(session, msg, nullptr, &error) : nullptr;
  std::string out, failure;
  if (body) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    out.assign(data ? data : "", size);
    g_bytes_unref(body);
  } else {
    failure = error ? error->message : "bad address " + url;
  }
  g_clear_error(&error);
  if (msg) g_object_unref(msg);
  if (ca) g_object_unref(ca);
  g_object_unref(session);
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  if (!failure.empty()) throw std::runtime_error("fixture call failed: " + failure);
  return out;
}

}  // namespace testing_support
