/* A program linked with WebKitGTK alone: the floor the shell is measured against.
 *
 *   bench_bare_webkit                       returns at once (the dynamic loader's share of a start)
 *   bench_bare_webkit --load URL CERT_PEM   a 1280x800 window that loads URL and prints
 *                                           "load-finished URL" to stderr at every finished load
 *
 * With --load it asks of the engine what the shell's start asks of it: the same renderer settings
 * (set here when unset, as the shell does, so the caller's environment cannot give one program
 * another renderer), the default web context with its default website data manager, cache model,
 * process model and sandbox, CERT_PEM trusted for the page's host before the first load (as the
 * shell's e2e variant trusts the fixture's certificate: both make the same requests), and a titled
 * window with a minimum size, made and presented from the running main loop before the load. What
 * it leaves out is the shell's own work: its generated context, its command threads, and the
 * scripts it puts in every page (the bridge's end in a script world of its own with its message
 * handler, the page API, the start script). */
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

/* Like the shell, the window is made and asked for the page from inside the running main loop. */
static gboolean open_window(gpointer data) {
  const char* url = data;
  GtkWidget* view = webkit_web_view_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GdkGeometry hints = {.min_width = 480, .min_height = 360};
  gtk_window_set_geometry_hints(GTK_WINDOW(window), NULL, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), NULL);
  gtk_widget_show(view);
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc < 2) return webkit_get_major_version() == 0;
  if (argc != 4 || strcmp(argv[1], "--load") != 0) {
    fprintf(stderr, "usage: %s [--load URL CERT_PEM]\n", argv[0]);
    return 2;
  }
  const char* url = argv[2];
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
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
  g_idle_add(open_window, (gpointer)url);
  gtk_main();
  return 0;
}
