// sweepkin-embed: the build step that turns the configuration and the front
// end's build output into C++ sources the program carries inside itself.
//
//   sweepkin-embed context <config folder> <out.cpp>
//     Resolves the window capabilities against the permission sets, decodes the
//     default window icon to RGBA pixels and writes both with the configuration.
//     Values are written as they stand: start-up checks them.
//
//   sweepkin-embed assets <dist folder> <out.cpp> <path>...
//     Compresses each listed file (paths begin with "/") as one brotli stream;
//     identical files share one stream. Fails when a listed file is missing or
//     the folder holds a file that is not listed.
#include <brotli/encode.h>
#include <png.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

json::value parse_json_file(const fs::path& p) {
  boost::system::error_code ec;
  json::value v = json::parse(read_file(p), ec);
  if (ec) fail(p.string() + ": " + ec.message());
  return v;
}

const json::object& object_at(const json::object& o, const char* key, const std::string& where) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_object()) fail(where + ": \"" + key + "\" must be an object");
  return v->get_object();
}

std::string string_at(const json::object& o, const char* key, const std::string& where) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_string()) fail(where + ": \"" + key + "\" must be a text");
  return std::string(v->get_string());
}

std::vector<std::string> strings_at(const json::object& o, const char* key, const std::string& where) {
  std::vector<std::string> out;
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return out;
  if (!v->is_array()) fail(where + ": \"" + key + "\" must be a list of texts");
  for (const auto& e : v->get_array()) {
    if (!e.is_string()) fail(where + ": \"" + key + "\" must be a list of texts");
    out.emplace_back(e.get_string());
  }
  return out;
}

void append_bytes(std::string& out, const std::string& name, const std::string& bytes, bool external = false) {
  out += std::string(external ? "extern " : "") + "const unsigned char " + name + "[] = {";
  char buf[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out += "\n ";
    std::snprintf(buf, sizeof buf, " %u,", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  out += "\n  0};\n";
}

// --- context ---------------------------------------------------------------

struct Area {
  std::set<std::string> commands;
  std::vector<std::string> defaults;
  std::map<std::string, json::object> scopes;  // permission name -> scope
};

// "allow-reveal-item-in-dir" -> "reveal_item_in_dir"
std::string command_of(const std::string& permission, const char* prefix) {
  std::string c = permission.substr(std::char_traits<char>::length(prefix));
  for (char& ch : c)
    if (ch == '-') ch = '_';
  return c;
}

// The invocation name of an area: core areas drop their "core:" prefix.
std::string area_call_name(const std::string& area) { return area.rfind("core:", 0) == 0 ? area.substr(5) : area; }

struct Resolved {
  std::set<std::string> allowed;
  std::set<std::string> denied;
  json::array url_allow;
};

void resolve_permission(const std::map<std::string, Area>& areas, const std::string& area_name,
                        const std::string& permission, Resolved& out, const std::string& where) {
  const auto it = areas.find(area_name);
  if (it == areas.end()) fail(where + ": unknown permission area \"" + area_name + "\"");
  const Area& area = it->second;
  const std::string call_area = area_call_name(area_name);
  if (permission == "default") {
    for (const auto& p : area.defaults) resolve_permission(areas, area_name, p, out, where);
    return;
  }
  if (const auto s = area.scopes.find(permission); s != area.scopes.end()) {
    if (const json::value* allow = s->second.if_contains("allow")) {
      if (!allow->is_array()) fail(where + ": scope \"" + permission + "\" needs a list \"allow\"");
      for (const auto& e : allow->get_array()) out.url_allow.push_back(e);
    }
    return;
  }
  for (const char* prefix : {"allow-", "deny-"}) {
    if (permission.rfind(prefix, 0) != 0) continue;
    const std::string cmd = command_of(permission, prefix);
    if (area.commands.count(cmd) == 0)
      fail(where + ": \"" + area_name + ":" + permission + "\" names no command of that area");
    (prefix[0] == 'a' ? out.allowed : out.denied).insert(call_area + "|" + cmd);
    return;
  }
  fail(where + ": unknown permission \"" + area_name + ":" + permission + "\"");
}

std::string decode_icon(const fs::path& p, unsigned& width, unsigned& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, p.c_str())) fail(p.string() + ": " + image.message);
  image.format = PNG_FORMAT_RGBA;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) fail(p.string() + ": " + image.message);
  width = image.width;
  height = image.height;
  return pixels;
}

// The permission sets, by area name.
std::map<std::string, Area> read_areas(const fs::path& dir) {
  const fs::path perm_file = dir / "permissions.json";
  const json::value perm_value = parse_json_file(perm_file);
  std::map<std::string, Area> areas;
  for (const auto& [name, v] : object_at(perm_value.as_object(), "areas", perm_file.string())) {
    const std::string where = perm_file.string() + " " + std::string(name);
    if (!v.is_object()) fail(where + ": must be an object");
    Area a;
    for (auto& c : strings_at(v.get_object(), "commands", where)) a.commands.insert(c);
    a.defaults = strings_at(v.get_object(), "default", where);
    if (const json::value* scopes = v.get_object().if_contains("scopes"))
      for (const auto& [sname, s] : scopes->as_object()) a.scopes[std::string(sname)] = s.as_object();
    areas[std::string(name)] = std::move(a);
  }
  return areas;
}

// The capabilities, in file-name order, each with the commands its permissions resolve to.
json::array read_capabilities(const fs::path& dir, const std::map<std::string, Area>& areas) {
  std::vector<fs::path> cap_files;
  for (const auto& e : fs::directory_iterator(dir / "capabilities"))
    if (e.path().extension() == ".json") cap_files.push_back(e.path());
  std::sort(cap_files.begin(), cap_files.end());
  json::array capabilities;
  for (const auto& f : cap_files) {
    const json::value cv = parse_json_file(f);
    const json::object& c = cv.as_object();
    Resolved r;
    for (const auto& p : strings_at(c, "permissions", f.string())) {
      if (p == "core:default") {
        for (const auto& [name, area] : areas)
          if (name.rfind("core:", 0) == 0) resolve_permission(areas, name, "default", r, f.string());
        continue;
      }
      const auto colon = p.rfind(':');
      if (colon == std::string::npos) fail(f.string() + ": permission \"" + p + "\" has no area");
      resolve_permission(areas, p.substr(0, colon), p.substr(colon + 1), r, f.string());
    }
    json::array commands;
    for (const auto& cmd : r.allowed)
      if (r.denied.count(cmd) == 0) commands.emplace_back(cmd);
    json::object cap;
    cap["identifier"] = string_at(c, "identifier", f.string());
    cap["windows"] = c.at("windows");
    cap["local"] = c.contains("local") ? c.at("local") : json::value(true);
    cap["commands"] = std::move(commands);
    json::array urls;
    for (const auto& u : r.url_allow) urls.push_back(u.as_object().at("url"));
    cap["url_allow"] = std::move(urls);
    capabilities.push_back(std::move(cap));
  }
  return capabilities;
}

int context(const fs::path& dir, const fs::path& out_path) {
  const fs::path app_file = dir / "app.json";
  const json::value app_value = parse_json_file(app_file);
  if (!app_value.is_object()) fail(app_file.string() + ": must hold an object");
  const json::object& app = app_value.get_object();

  const std::map<std::string, Area> areas = read_areas(dir);
  json::array capabilities = read_capabilities(dir, areas);

  // Default window icon.
  const json::object& bundle = object_at(app, "bundle", app_file.string());
  unsigned width = 0, height = 0;
  const std::string icon = decode_icon(dir / string_at(bundle, "windowIcon", app_file.string()), width, height);

  json::object ctx;
  for (const char* key : {"productName", "version", "identifier", "description", "packageName"})
    ctx[key] = string_at(app, key, app_file.string());
  const json::object& build = object_at(app, "build", app_file.string());
  ctx["devUrl"] = build.contains("devUrl") ? build.at("devUrl") : json::value(nullptr);
  const json::object& app_section = object_at(app, "app", app_file.string());
  ctx["windows"] = app_section.at("windows");
  ctx["security"] = app_section.contains("security") ? app_section.at("security") : json::object();
  ctx["bundle"] = bundle;
  ctx["updater"] = object_at(object_at(app, "plugins", app_file.string()), "updater", app_file.string());
  ctx["capabilities"] = std::move(capabilities);
  ctx["windowIcon"] = json::object{{"width", width}, {"height", height}};

  std::string out =
      "// Generated by sweepkin-embed from the configuration folder. Do not edit.\n"
      "#include <cstddef>\n\nnamespace sk::shell::generated {\n\n";
  append_bytes(out, "context_json", json::serialize(ctx), true);
  out += "extern const std::size_t context_json_size = " + std::to_string(json::serialize(ctx).size()) + ";\n\n";
  append_bytes(out, "window_icon_rgba", icon, true);
  out += "extern const std::size_t window_icon_rgba_size = " + std::to_string(icon.size()) + ";\n\n";
  out += "}  // namespace sk::shell::generated\n";
  write_file(out_path, out);
  return 0;
}

// --- assets ----------------------------------------------------------------

std::string brotli(const std::string& in) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    fail("brotli compression failed");
  out.resize(size);
  return out;
}

std::string mime_of(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  fail("no content type known for " + path);
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int assets(const fs::path& dist, const fs::path& out_path, const std::vector<std::string>& paths) {
  std::set<std::string> listed(paths.begin(), paths.end());
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (e.is_directory()) continue;
    const std::string rel = "/" + fs::relative(e.path(), dist).generic_string();
    if (listed.count(rel) == 0) fail(dist.string() + " holds " + rel + ", which the asset table does not list");
  }
  std::map<std::string, size_t> stream_of_content;
  std::vector<std::string> streams;
  std::string table;
  for (const auto& p : paths) {
    if (p.empty() || p[0] != '/') fail("asset paths begin with \"/\": " + p);
    const std::string content = read_file(dist / p.substr(1));
    auto [it, fresh] = stream_of_content.emplace(content, streams.size());
    if (fresh) streams.push_back(brotli(content));
    const std::string s = "stream_" + std::to_string(it->second);
    table += "    {" + cpp_string(p) + ", " + cpp_string(mime_of(p)) + ", " + s + ", sizeof " + s + " - 1, " +
             std::to_string(content.size()) + "},\n";
  }
  std::string out =
      "// Generated by sweepkin-embed from the front end's build output. Do not edit.\n"
      "#include \"shell/assets.hpp\"\n\nnamespace sk::shell::generated {\nnamespace {\n\n";
  for (size_t i = 0; i < streams.size(); ++i) append_bytes(out, "stream_" + std::to_string(i), streams[i]);
  out += "\nconst AssetEntry entries[] = {\n" + table + "};\n\n}  // namespace\n\n";
  out += "extern const AssetTable assets{entries, sizeof entries / sizeof entries[0]};\n\n";
  out += "}  // namespace sk::shell::generated\n";
  write_file(out_path, out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "context") return context(a[1], a[2]);
    if (a.size() >= 3 && a[0] == "assets") return assets(a[1], a[2], {a.begin() + 3, a.end()});
    std::cerr << "usage: sweepkin-embed context <config> <out.cpp> | assets <dist> <out.cpp> <path>...\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "sweepkin-embed: " << e.what() << "\n";
    return 1;
  }
}
