/* A program linked with WebKitGTK alone: the floor the shell is measured against.
 *
 *   bench_bare_webkit                       returns at once (the dynamic loader's share of a start)
 *   bench_bare_webkit --load URL CERT_PEM   a 1280x800 window that loads URL and prints
 *                                           "load-finished URL" to stderr at every finished load
 *
 * With --load it trusts CERT_PEM for the page's host before the first load, the way the shell's e2e
 * variant trusts the fixture's certificate, so both programs make the same requests and a start of
 * one compares with the other's. */
#include <string.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  fprintf(stderr, "load-finished %s\n", uri ? uri : "");
}

static gboolean on_tls_error(WebKitWebView* view, gchar* uri, GTlsCertificate* cert, GTlsCertificateFlags flags,
                             gpointer data) {
  (void)view;
  (void)cert;
  (void)flags;
  (void)data;
  fprintf(stderr, "load-failed certificate refused for %s\n", uri ? uri : "");
  return FALSE;
}

int main(int argc, char** argv) {
  if (argc < 2) return webkit_get_major_version() == 0;
  if (argc != 4 || strcmp(argv[1], "--load") != 0) {
    fprintf(stderr, "usage: %s [--load URL CERT_PEM]\n", argv[0]);
    return 2;
  }
  const char* url = argv[2];
  gtk_init(&argc, &argv);
  const char* start = strstr(url, "://");
  GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[3], NULL);
  if (!start || !cert) {
    fprintf(stderr, "cannot read %s or no host in %s\n", argv[3], url);
    return 2;
  }
  start += 3;
  gchar* host = g_strndup(start, strcspn(start, ":/?#"));
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), cert, host);
  g_free(host);
  g_object_unref(cert);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_main();
  return 0;
}
