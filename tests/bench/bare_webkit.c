/* A program linked with WebKitGTK alone: the floor the shell is measured against.
 *
 *   bench_bare_webkit                       returns at once (the dynamic loader's share of a start)
 *   bench_bare_webkit --load URL CERT_PEM   a 1280x800 window that loads URL and prints
 *                                           "load-finished URL" to stderr at every finished load
 *
 * With --load it accepts CERT_PEM for the page's host the way the shell's e2e variant accepts the
 * fixture's certificate: the first attempt is refused, the certificate allowed, the page loaded
 * again. Both programs thus make the same requests, and a start of one compares with the other's.
 * Like the shell, it reports no finish for the refused attempt: WebKit signals one, but nothing
 * was loaded. */
#include <string.h>
#include <webkit2/webkit2.h>

static const char* cert_file;
static gboolean refused_attempt;  // the finish WebKit signals next ends the refused attempt

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event == WEBKIT_LOAD_STARTED) refused_attempt = FALSE;
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (refused_attempt) {
    refused_attempt = FALSE;
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  fprintf(stderr, "load-finished %s\n", uri ? uri : "");
}

static gboolean on_tls_error(WebKitWebView* view, gchar* uri, GTlsCertificate* cert, GTlsCertificateFlags flags,
                             gpointer data) {
  (void)flags;
  (void)data;
  const char* start = uri ? strstr(uri, "://") : NULL;
  if (!start || !cert) return FALSE;
  start += 3;
  gchar* host = g_strndup(start, strcspn(start, ":/?#"));
  GTlsCertificate* expected = g_tls_certificate_new_from_file(cert_file, NULL);
  gboolean same = expected && g_tls_certificate_is_same(expected, cert);
  if (same) {
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), cert, host);
    webkit_web_view_load_uri(view, uri);
    refused_attempt = TRUE;
  } else {
    fprintf(stderr, "load-failed certificate refused for %s\n", uri);
  }
  g_clear_object(&expected);
  g_free(host);
  return same;
}

int main(int argc, char** argv) {
  if (argc < 2) return webkit_get_major_version() == 0;
  if (argc != 4 || strcmp(argv[1], "--load") != 0) {
    fprintf(stderr, "usage: %s [--load URL CERT_PEM]\n", argv[0]);
    return 2;
  }
  const char* url = argv[2];
  cert_file = argv[3];
  gtk_init(&argc, &argv);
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
