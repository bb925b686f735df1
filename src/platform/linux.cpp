#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>


#include "core/ai_text.hpp"
#include "core/ai.hpp"
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "src/platform/platform.hpp"
#include "sweepkin_config.hpp"

namespace sk {
namespace {

// An XDG base folder: the variable when it holds an absolute path, else the
// default below the home folder.
std::string xdg_dir(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return v;
  const std::string home = home_dir();
  if (home.empty()) return {};
  return path_join(home, fallback);
}

// Standard input is /dev/null and both outputs are discarded: nothing of ours
// is for the child to read, and nothing it prints may land in our own output
// (the headless driver answers on standard output).
ProcessSpec discarding_output(std::string program, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.capture_out = false;
  spec.capture_err = false;
  return spec;
}

// Videos go to the video thumbnailer; gdk-pixbuf cannot read them.
bool is_video(std::string_view path) {
  const std::string_view name = path_file_name(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  for (const char* video :
       {"mp4", "m4v", "mov", "mkv", "webm", "avi", "wmv", "flv", "mpg", "mpeg", "3gp", "ogv", "ts", "mts", "m2ts"})
    if (ext == video) return true;
  return false;
}

// Decodes straight to the wanted size (JPEG decodes at a fraction of full size),
// keeps the aspect, and turns camera photos upright.
bool pixbuf_thumbnail(const std::string& path, uint32_t edge, const std::string& out) {
  const int side = static_cast<int>(edge);
  GError* error = nullptr;
  GdkPixbuf* scaled = gdk_pixbuf_new_from_file_at_scale(c_path(path), side, side, TRUE, &error);
  if (scaled == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(scaled);
  g_object_unref(scaled);
  if (upright == nullptr) return false;
  const gboolean saved = gdk_pixbuf_save(upright, c_path(out), "png", &error, nullptr);
  g_object_unref(upright);
  g_clear_error(&error);
  return saved != FALSE;
}

class LinuxPlatform final : public Platform {
 public:
  explicit LinuxPlatform(std::string id) : id_(std::move(id)) {}
  const char* name() const override { return "linux"; }
  std::string app_data_dir() const override { return in(xdg_dir("XDG_DATA_HOME", ".local/share")); }
  std::string app_cache_dir() const override { return in(xdg_dir("XDG_CACHE_HOME", ".cache")); }
  // Where AppleScript exists it is used as on the Mac; otherwise the desktop's
  // terminal runs the fixed command as an argument list, never through a shell.
  void open_sign_in(Provider p) const override {
    if (!find_on_path("osascript").empty()) return start_terminal_sign_in(p);
    ProcessSpec spec;
    spec.program = find_on_path("x-terminal-emulator");
    if (spec.program.empty()) throw_os_error(ENOENT);
    spec.args = {"-e"};
    for (std::string_view word : ai_text::words(provider_info(p).login)) spec.args.emplace_back(word);
    spec.capture_out = spec.capture_err = false;
    start_process(spec);
  }

  bool make_thumbnail(const std::string& path, uint32_t edge, const std::string& out_dir) const override {
    // A pipe or a device would keep a reader waiting, or reading, for ever.
    struct stat st;
    if (::stat(c_path(path), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string out = path_join(out_dir, "thumbnail.png");
    if (!is_video(path)) return pixbuf_thumbnail(path, edge, out);
    const std::string tool = find_on_path("ffmpegthumbnailer");
    if (tool.empty()) return false;
    ProcessSpec spec = discarding_output(tool, {"-i", path, "-o", out, "-s", std::to_string(edge), "-c", "png"});
    return run_process(spec).success();
  }

  // The desktop's default application for the file stands in for a preview.
  void quick_look(const std::string& path) const override {
    if (!find_on_path("xdg-open").empty()) return start_process(discarding_output("xdg-open", {path}));
    if (!find_on_path("gio").empty()) return start_process(discarding_output("gio", {"open", path}));
    throw_os_error(ENOENT);
  }

  // Linux keeps no such gate: whatever the user may read, the process may too.
  bool full_disk_access() const override { return true; }
  void open_full_disk_access_settings() const override {}

 private:
  std::string in(const std::string& base) const { return base.empty() ? base : path_join(base, id_); }
  std::string id_;
};

}  // namespace

std::unique_ptr<Platform> make_linux_platform(std::string identifier) {
  return std::make_unique<LinuxPlatform>(std::move(identifier));
}

std::unique_ptr<Platform> make_native_platform() {
#ifdef __APPLE__
  return make_mac_platform(config::identifier);
#else
  return make_linux_platform(config::identifier);
#endif
}

}  // namespace sk
