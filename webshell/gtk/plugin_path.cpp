// The path plugin: text rules of a POSIX path module and the user's base folders.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "webshell/gtk/gtk_app.h"
#include "webshell/gtk/plugin_args.h"
#include "webshell/gtk/paths.h"

namespace webshell::paths {

namespace {

// Drops "." and empty segments and folds "..": above the root it is dropped, above a
// relative start it is kept when `keep_above`.
std::string fold(std::string_view path, bool keep_above) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty() && out.back() != "..") out.pop_back();
      else if (keep_above) out.push_back(seg);
      continue;
    }
    out.push_back(seg);
  }
  std::string r;
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) r += '/';
    r += out[k];
  }
  return r;
}

// The last component, trailing slashes left out.
std::string_view last_component(std::string_view path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return {};
  path = path.substr(0, end + 1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = is_absolute(path);
  bool trailing = path.back() == '/';
  std::string r = fold(path, !absolute);
  if (r.empty()) return absolute ? "/" : trailing ? "./" : ".";
  if (trailing) r += '/';
  return absolute ? "/" + r : r;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "." : normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  for (size_t i = parts.size() + 1; i-- > 0 && !absolute;) {
    std::string_view p = i == 0 ? cwd : std::string_view(parts[i - 1]);
    if (p.empty()) continue;
    resolved = std::string(p) + "/" + resolved;
    absolute = is_absolute(p);
  }
  std::string r = fold(resolved, !absolute);
  if (absolute) return "/" + r;
  return r.empty() ? "." : r;
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  bool root = path.front() == '/';
  size_t end = std::string_view::npos;
  bool in_trailing_slashes = true;
  for (size_t i = path.size() - 1; i >= 1; --i) {
    if (path[i] == '/') {
      if (!in_trailing_slashes) {
        end = i;
        break;
      }
    } else {
      in_trailing_slashes = false;
    }
  }
  if (end == std::string_view::npos) return root ? "/" : ".";
  if (root && end == 1) return "//";
  return std::string(path.substr(0, end));
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view name = last_component(path);
  if (!ext.empty() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

std::string extname(std::string_view path) {
  std::string_view name = last_component(path);
  size_t dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension; ".." is no extension either.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return "";
  return std::string(name.substr(dot));
}

namespace {

enum class Base { home, config, data, cache, temp, app_config, app_data, app_cache, app_log };

// Numbers as pages of this layer's family send them; names as written in their page API.
std::optional<Base> base_from(const Json& which) {
  static const std::vector<std::tuple<int, const char*, Base>> table = {
      {2, "cache", Base::cache},          {3, "config", Base::config},     {4, "data", Base::data},
      {5, "localData", Base::data},       {12, "temp", Base::temp},        {13, "appConfig", Base::app_config},
      {14, "appData", Base::app_data},    {15, "appLocalData", Base::app_data}, {16, "appCache", Base::app_cache},
      {17, "appLog", Base::app_log},      {21, "home", Base::home},
  };
  for (const auto& [number, name, base] : table) {
    if (which.is_number_integer() && which.get<std::int64_t>() == number) return base;
    if (which.is_string() && which.get<std::string>() == name) return base;
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> base_directory(const Json& which, std::string_view identifier,
                                                       const Env& env_in) {
  Env env = env_in ? env_in : Env([](const char* name) -> const char* { return std::getenv(name); });
  auto base = base_from(which);
  if (!base) return std::unexpected("resolve_directory: unknown base directory " + which.dump());

  // XDG values count only when absolute; otherwise the defaults below the home folder apply.
  // Folders come without a trailing slash.
  auto absolute_env = [&](const char* name) -> std::optional<std::string> {
    const char* v = env(name);
    if (v && is_absolute(v)) return resolve({v}, "/");
    return std::nullopt;
  };
  auto home = [&]() -> std::expected<std::string, std::string> {
    if (auto h = absolute_env("HOME")) return *h;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && is_absolute(found->pw_dir))
      return resolve({found->pw_dir}, "/");
    return std::unexpected("resolve_directory: no home directory");
  };
  auto xdg = [&](const char* name, const char* fallback) -> std::expected<std::string, std::string> {
    if (auto v = absolute_env(name)) return *v;
    auto h = home();
    if (!h) return h;
    return join({*h, fallback});
  };
  auto app = [&](std::expected<std::string, std::string> parent,
                 const char* tail = nullptr) -> std::expected<std::string, std::string> {
    if (!parent) return parent;
    if (identifier.empty()) return std::unexpected("resolve_directory: the application has no identifier");
    std::vector<std::string> parts{*parent, std::string(identifier)};
    if (tail) parts.emplace_back(tail);
    return join(parts);
  };

  switch (*base) {
    case Base::home: return home();
    case Base::config: return xdg("XDG_CONFIG_HOME", ".config");
    case Base::data: return xdg("XDG_DATA_HOME", ".local/share");
    case Base::cache: return xdg("XDG_CACHE_HOME", ".cache");
    case Base::temp: {
      if (auto t = absolute_env("TMPDIR")) return *t;
      return std::string("/tmp");
    }
    case Base::app_config: return app(xdg("XDG_CONFIG_HOME", ".config"));
    case Base::app_data: return app(xdg("XDG_DATA_HOME", ".local/share"));
    case Base::app_cache: return app(xdg("XDG_CACHE_HOME", ".cache"));
    case Base::app_log: return app(xdg("XDG_DATA_HOME", ".local/share"), "logs");
  }
  return std::unexpected("resolve_directory: unknown base directory");
}

}  // namespace webshell::paths

namespace webshell::gtk {

namespace {

void resolve_directory(InvokeMessage& m) {
  auto which = args::lookup(m, "resolve_directory", "directory");
  if (args::failed(m, which)) return;
  if (!*which) {
    m.resolver->reject(args::error("resolve_directory", "directory",
                                   "command resolve_directory missing required key directory"));
    return;
  }
  auto tail = args::optional_string(m, "resolve_directory", "path");
  if (args::failed(m, tail)) return;
  auto dir = paths::base_directory(**which, m.app->context().config.identifier);
  if (args::failed(m, dir)) return;
  m.resolver->resolve(*tail && !(*tail)->empty() ? paths::join({*dir, **tail}) : *dir);
}

void resolve(InvokeMessage& m) {
  auto parts = args::required_strings(m, "resolve", "paths");
  if (args::failed(m, parts)) return;
  std::string cwd;
  if (char* here = getcwd(nullptr, 0)) {
    cwd = here;
    std::free(here);
  } else {
    m.resolver->reject(std::string("resolve: ") + std::strerror(errno));
    return;
  }
  m.resolver->resolve(paths::resolve(*parts, cwd));
}

void join(InvokeMessage& m) {
  auto parts = args::required_strings(m, "join", "paths");
  if (!args::failed(m, parts)) m.resolver->resolve(paths::join(*parts));
}

template <auto Fn>
void on_path(InvokeMessage& m, const char* name) {
  auto path = args::required_string(m, name, "path");
  if (!args::failed(m, path)) m.resolver->resolve(Fn(*path));
}

void basename(InvokeMessage& m) {
  auto path = args::required_string(m, "basename", "path");
  if (args::failed(m, path)) return;
  auto ext = args::optional_string(m, "basename", "ext");
  if (args::failed(m, ext)) return;
  m.resolver->resolve(paths::basename(*path, ext->value_or("")));
}

}  // namespace

void add_path_plugin(PluginTable& table) {
  table["plugin:path|resolve_directory"] = resolve_directory;
  table["plugin:path|resolve"] = resolve;
  table["plugin:path|join"] = join;
  table["plugin:path|normalize"] = [](InvokeMessage& m) { on_path<paths::normalize>(m, "normalize"); };
  table["plugin:path|dirname"] = [](InvokeMessage& m) { on_path<paths::dirname>(m, "dirname"); };
  table["plugin:path|extname"] = [](InvokeMessage& m) { on_path<paths::extname>(m, "extname"); };
  table["plugin:path|is_absolute"] = [](InvokeMessage& m) { on_path<paths::is_absolute>(m, "is_absolute"); };
  table["plugin:path|basename"] = basename;
}

}  // namespace webshell::gtk
