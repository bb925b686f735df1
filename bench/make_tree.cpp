// Builds a synthetic home folder for the scan benchmark, the same tree for the
// same seed: code projects with "node_modules" and ".git", ".cache" and
// "Caches" folders, application and photo-library bundles, a deep chain, a wide
// folder, ordinary folders in a random tree, small files of 1-8 KiB and a few
// hard links.
//   sweepkin-make-tree DIR FOLDERS FILES [SEED]
//   sweepkin-make-tree DIR flat ENTRIES       one folder holding ENTRIES empty files
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::mt19937_64 rng;
std::vector<std::string> folders;  // every folder made, in order
std::vector<std::string> files;
std::string content(8192, 'x');

size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

std::string mk(const std::string& parent, const std::string& name) {
  std::string p = parent + "/" + name;
  if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(p.c_str());
    std::exit(1);
  }
  folders.push_back(p);
  return p;
}

void put(const std::string& folder, const std::string& name, size_t size) {
  const std::string p = folder + "/" + name;
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, content.data(), size) != static_cast<ssize_t>(size)) {
    std::perror(p.c_str());
    std::exit(1);
  }
  ::close(fd);
  files.push_back(p);
}

size_t small_size() { return 1024 + pick(7 * 1024 + 1); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: sweepkin-make-tree DIR FOLDERS FILES [SEED] | DIR flat ENTRIES\n");
    return 2;
  }
  const std::string root = argv[1];
  if (std::string(argv[2]) == "flat") {
    ::mkdir(root.c_str(), 0755);
    const size_t n = std::strtoull(argv[3], nullptr, 10);
    char name[32];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(name, sizeof name, "entry%07zu.dat", i);
      const std::string p = root + "/" + name;
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        std::perror(p.c_str());
        return 1;
      }
      ::close(fd);
    }
    std::printf("1 folder, %zu files\n", n);
    return 0;
  }
  const size_t want_folders = std::strtoull(argv[2], nullptr, 10);
  const size_t want_files = std::strtoull(argv[3], nullptr, 10);
  rng.seed(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 42);
  ::mkdir(root.c_str(), 0755);

  // A home folder's usual places; ordinary folders grow below these.
  std::vector<std::string> ordinary;
  for (const char* n : {"Desktop", "Documents", "Downloads", "Pictures", "Music", "Movies"})
    ordinary.push_back(mk(root, n));
  const std::string library = mk(root, "Library");
  const std::string caches = mk(library, "Caches");
  const std::string support = mk(library, "Application Support");
  ordinary.push_back(support);
  const std::string dot_cache = mk(root, ".cache");
  const std::string code = mk(root, "code");
  const std::string apps = mk(root, "Applications");

  const size_t budget = want_folders;
  // Caches: a tenth of the folders.
  for (size_t i = 0; folders.size() < budget / 10; ++i) {
    const std::string app = mk(i % 2 ? caches : dot_cache, "app" + std::to_string(i));
    for (int j = 0; j < 8; ++j) mk(app, "c" + std::to_string(j));
  }
  // Bundles: a twentieth.
  for (size_t i = 0; folders.size() < budget / 10 + budget / 20; ++i) {
    const std::string app = mk(apps, "Tool" + std::to_string(i) + ".app");
    const std::string contents = mk(app, "Contents");
    mk(contents, "MacOS");
    const std::string res = mk(contents, "Resources");
    for (int j = 0; j < 4; ++j) mk(res, "r" + std::to_string(j) + ".lproj");
  }
  const std::string photos = mk(mk(root, "Pictures/Photos"), "Photos Library.photoslibrary");
  for (int j = 0; j < 16; ++j) mk(photos, "originals" + std::to_string(j));
  // Code projects with ".git" and "node_modules": about a third.
  std::vector<std::string> projects;
  for (size_t i = 0; folders.size() < budget / 10 + budget / 20 + budget / 3; ++i) {
    const std::string p = mk(code, "project" + std::to_string(i));
    projects.push_back(p);
    put(p, "package.json", 1024);
    const std::string git = mk(p, ".git");
    const std::string objects = mk(git, "objects");
    for (int j = 0; j < 16; ++j) mk(objects, std::to_string(10 + j));
    const std::string nm = mk(p, "node_modules");
    for (int j = 0; j < 40; ++j) {
      const std::string pkg = mk(nm, "pkg" + std::to_string(j));
      mk(mk(pkg, "lib"), "internal");
    }
    const std::string src = mk(p, "src");
    for (int j = 0; j < 3; ++j) mk(src, "module" + std::to_string(j));
  }
  // A deep chain and a wide folder.
  std::string deep = mk(root, "deep");
  for (int d = 0; d < 64; ++d) deep = mk(deep, "level" + std::to_string(d));
  const std::string wide = mk(root, "wide");
  // Ordinary folders in a random tree for the rest.
  while (folders.size() < want_folders)
    ordinary.push_back(mk(ordinary[pick(ordinary.size())], "f" + std::to_string(folders.size())));

  // Files: a few thousand in the wide folder, the rest anywhere.
  const size_t wide_files = std::min<size_t>(5000, want_files / 20);
  for (size_t i = 0; i < wide_files; ++i) put(wide, "w" + std::to_string(i) + ".txt", small_size());
  for (size_t i = files.size(); i < want_files; ++i)
    put(folders[pick(folders.size())], "file" + std::to_string(i) + ".dat", small_size());
  // A few hard links.
  for (int i = 0; i < 50 && !files.empty(); ++i) {
    const std::string from = files[pick(files.size())];
    const std::string to = folders[pick(folders.size())] + "/link" + std::to_string(i);
    ::link(from.c_str(), to.c_str());
  }
  std::printf("%zu folders, %zu files\n", folders.size(), files.size());
  return 0;
}
