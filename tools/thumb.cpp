// sweepkin-thumb PICTURE EDGE OUT.png [MEMORY_MIB]: writes a PNG of the picture,
// EDGE pixels on its longer side, turned upright, within MEMORY_MIB mebibytes
// of address space (1536 when not given). The app runs it as a child process,
// so a picture that claims to be enormous, or a loader that crashes on a
// damaged file, costs this process and never the app.
//
// Exit status: 0 written; 2 not a picture that can be read; 3 the picture
// declares more pixels than a thumbnail is made from; 4 the picture needs more
// memory than this run was given; 64 wrong arguments.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A decoded picture takes about four bytes a pixel; past this the maker does
// not even try. 100 million pixels covers the largest camera photos.
constexpr uint64_t kMaxPixels = 100'000'000;
// The whole address space of this process by default, so a loader that
// misjudges a file fails here instead of taking the machine's memory.
constexpr rlim_t kMemoryMiB = 1536;
// Processor seconds; the app's own time limit covers waiting on the disk.
constexpr rlim_t kCpuSeconds = 30;

void limit(int resource, rlim_t value) {
  struct rlimit r {};
  if (::getrlimit(resource, &r) != 0) return;
  if (r.rlim_max != RLIM_INFINITY && r.rlim_max < value) value = r.rlim_max;
  r.rlim_cur = value;
  ::setrlimit(resource, &r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 64;
  const char* picture = argv[1];
  const int edge = std::atoi(argv[2]);
  const char* out = argv[3];
  if (edge < 1 || edge > 4096) return 64;
  const long memory = argc == 5 ? std::atol(argv[4]) : static_cast<long>(kMemoryMiB);
  if (memory < 1 || static_cast<rlim_t>(memory) > kMemoryMiB) return 64;
  limit(RLIMIT_AS, static_cast<rlim_t>(memory) << 20);
  limit(RLIMIT_CPU, kCpuSeconds);
  limit(RLIMIT_CORE, 0);

  // The declared size comes from the header alone, before anything is decoded.
  int width = 0, height = 0;
  if (gdk_pixbuf_get_file_info(picture, &width, &height) == nullptr || width <= 0 || height <= 0) return 2;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) return 3;

  // Decodes straight to the wanted size where the format allows it (JPEG
  // decodes at a fraction of full size) and keeps the aspect.
  GError* error = nullptr;
  GdkPixbuf* scaled = gdk_pixbuf_new_from_file_at_scale(picture, edge, edge, TRUE, &error);
  if (scaled == nullptr) {
    const bool memory_short =
        error != nullptr && error->domain == GDK_PIXBUF_ERROR && error->code == GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    g_clear_error(&error);
    return memory_short ? 4 : 2;
  }
  GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(scaled);
  g_object_unref(scaled);
  if (upright == nullptr) return 2;
  const gboolean saved = gdk_pixbuf_save(upright, out, "png", &error, nullptr);
  g_object_unref(upright);
  g_clear_error(&error);
  return saved != FALSE ? 0 : 2;
}
