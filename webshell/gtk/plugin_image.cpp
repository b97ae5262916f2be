// The image plugin: images from RGBA data or encoded bytes (through gdk-pixbuf), held in
// the resource table, read back as RGBA and size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "webshell/gtk/gtk_app.h"
#include "webshell/gtk/plugin_args.h"
#include "webshell/gtk/resources.h"

namespace webshell::gtk {

namespace {

std::expected<std::shared_ptr<Image>, std::string> from_pixbuf(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return std::unexpected("unsupported pixel format");
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (w <= 0 || h <= 0 || (channels != 3 && channels != 4)) return std::unexpected("unsupported pixel format");
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  auto image = std::make_shared<Image>();
  image->width = static_cast<std::uint32_t>(w);
  image->height = static_cast<std::uint32_t>(h);
  image->rgba.reserve(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const guint8* row = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      const guint8* p = row + static_cast<size_t>(x) * channels;
      image->rgba.insert(image->rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guint8{255}});
    }
  }
  return image;
}

std::expected<std::shared_ptr<Image>, std::string> decode(const std::vector<std::uint8_t>& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  // Closed in any case, so the loader does not warn about an unfinished image.
  bool closed = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr);
  std::expected<std::shared_ptr<Image>, std::string> result = std::unexpected("not an image");
  if (!ok || !closed) {
    if (error) result = std::unexpected(error->message);
  } else if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    result = from_pixbuf(pixbuf);
  }
  g_clear_error(&error);
  g_object_unref(loader);
  return result;
}

void add_image(InvokeMessage& m, const char* command, std::expected<std::shared_ptr<Image>, std::string> image) {
  if (!image) {
    m.resolver->reject(std::string(command) + ": " + image.error());
    return;
  }
  m.resolver->resolve(ResourceTable::of(*m.app)->add(std::move(*image)));
}

void image_new(InvokeMessage& m) {
  auto rgba = args::required_bytes(m, "new", "rgba");
  if (args::failed(m, rgba)) return;
  auto width = args::required_unsigned(m, "new", "width");
  if (args::failed(m, width)) return;
  auto height = args::required_unsigned(m, "new", "height");
  if (args::failed(m, height)) return;
  constexpr std::uint64_t kMaxSide = std::numeric_limits<std::int32_t>::max() / 4;
  if (*width == 0 || *height == 0 || *width > kMaxSide || *height > kMaxSide ||
      rgba->size() != *width * *height * 4) {
    m.resolver->reject("new: the RGBA data holds " + std::to_string(rgba->size()) + " bytes, not width * height * 4 for " +
                       std::to_string(*width) + "x" + std::to_string(*height));
    return;
  }
  auto image = std::make_shared<Image>();
  image->width = static_cast<std::uint32_t>(*width);
  image->height = static_cast<std::uint32_t>(*height);
  image->rgba = std::move(*rgba);
  add_image(m, "new", std::move(image));
}

void from_bytes(InvokeMessage& m) {
  auto bytes = args::required_bytes(m, "from_bytes", "bytes");
  if (args::failed(m, bytes)) return;
  add_image(m, "from_bytes", decode(*bytes));
}

// Reads a regular file only: a device or a pipe would block the main loop or never end.
std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected("not a regular file");
  }
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(std::strerror(e));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

void from_path(InvokeMessage& m) {
  auto path = args::required_string(m, "from_path", "path");
  if (args::failed(m, path)) return;
  auto bytes = read_regular_file(*path);
  if (!bytes) {
    m.resolver->reject("from_path: " + *path + ": " + bytes.error());
    return;
  }
  add_image(m, "from_path", decode(*bytes));
}

std::shared_ptr<Image> image_arg(InvokeMessage& m, const char* command) {
  auto rid = args::required_unsigned(m, command, "rid");
  if (args::failed(m, rid)) return nullptr;
  auto image = std::dynamic_pointer_cast<Image>(ResourceTable::of(*m.app)->get(*rid));
  if (!image) m.resolver->reject(std::string(command) + ": no image with id " + std::to_string(*rid));
  return image;
}

void rgba(InvokeMessage& m) {
  if (auto image = image_arg(m, "rgba")) m.resolver->resolve(image->rgba);
}

void size(InvokeMessage& m) {
  if (auto image = image_arg(m, "size")) m.resolver->resolve({{"width", image->width}, {"height", image->height}});
}

}  // namespace

void add_image_plugin(PluginTable& table) {
  table["plugin:image|new"] = image_new;
  table["plugin:image|from_bytes"] = from_bytes;
  table["plugin:image|from_path"] = from_path;
  table["plugin:image|rgba"] = rgba;
  table["plugin:image|size"] = size;
}

}  // namespace webshell::gtk
