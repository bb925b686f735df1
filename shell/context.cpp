/*
 * Turns the configuration JSON and the icon pixels built into the program into one checked
 * AppContext. build_app_context parses the text and reads it through small helpers that throw
 * Failure at the first missing or mistyped value, so a caller gets a complete context or none.
 * Members it does not ask for are ignored without an error.
 */
#include "shell/context.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "core/base/error.hpp"
#include "core/base/text.hpp"

namespace sk::shell {

namespace generated {
extern const unsigned char context_json[];
extern const std::size_t context_json_size;
extern const unsigned char window_icon_rgba[];
extern const std::size_t window_icon_rgba_size;
}  // namespace generated

const BuiltinConfig& builtin_config() {
  // Both views point into the generated arrays and copy nothing. Their explicit sizes matter:
  // pixel data may hold zero bytes, which would cut short a view measured as a C string.
  static const BuiltinConfig config{
      {reinterpret_cast<const char*>(generated::context_json), generated::context_json_size},
      {reinterpret_cast<const char*>(generated::window_icon_rgba), generated::window_icon_rgba_size}};
  return config;
}

bool Capability::grants(std::string_view command) const {
  // The search relies on the sorted order read_capabilities leaves; on an unsorted list it could
  // miss a granted command. Names must match whole, with no patterns.
  return std::binary_search(commands.begin(), commands.end(), command);
}

namespace {

namespace json = boost::json;

[[noreturn]] void malformed(const std::string& what) { throw Failure(what); }

// Only absence fails here: a member that is present but null is returned, which lets devUrl be
// null. The reference points into `o` and lives no longer than it.
const json::value& member(const json::object& o, std::string_view key, std::string_view where) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) malformed(std::string(where) + " has no \"" + std::string(key) + "\"");
  return *v;
}

std::string text_member(const json::object& o, std::string_view key, std::string_view where) {
  const json::value& v = member(o, key, where);
  if (!v.is_string()) malformed(std::string(where) + ": \"" + std::string(key) + "\" is not a text");
  return std::string(v.get_string());
}

int int_member(const json::object& o, std::string_view key, std::string_view where) {
  const json::value& v = member(o, key, where);
  // A number written as 800.0 is parsed as a double and refused, as are 0 and 100001. The upper
  // bound also keeps the cast to int from losing anything.
  if (!v.is_int64() || v.get_int64() <= 0 || v.get_int64() > 100000)
    malformed(std::string(where) + ": \"" + std::string(key) + "\" is not a size in pixels");
  return static_cast<int>(v.get_int64());
}

std::vector<std::string> texts_member(const json::object& o, std::string_view key, std::string_view where) {
  const json::value& v = member(o, key, where);
  if (!v.is_array()) malformed(std::string(where) + ": \"" + std::string(key) + "\" is not a list");
  std::vector<std::string> out;
  for (const auto& e : v.get_array()) {
    if (!e.is_string())
      malformed(std::string(where) + ": \"" + std::string(key) + "\" holds a value that is not a text");
    out.emplace_back(e.get_string());
  }
  return out;
}

std::vector<WindowConfig> read_windows(const json::object& c) {
  std::vector<WindowConfig> out;
  const json::value& windows = member(c, "windows", "the configuration");
  if (!windows.is_array()) malformed("the configuration's windows are not a list");
  for (const auto& w : windows.get_array()) {
    if (!w.is_object()) malformed("a window of the configuration is not an object");
    const json::object& o = w.get_object();
    WindowConfig win;
    win.label = text_member(o, "label", "a window");
    // The label is read first so that later errors can say which window they are about.
    const std::string at = "the window " + win.label;
    win.url = text_member(o, "url", at);
    win.title = text_member(o, "title", at);
    win.width = int_member(o, "width", at);
    win.height = int_member(o, "height", at);
    win.min_width = int_member(o, "minWidth", at);
    win.min_height = int_member(o, "minHeight", at);
    out.push_back(std::move(win));
  }
  return out;
}

std::vector<Capability> read_capabilities(const json::object& c) {
  std::vector<Capability> out;
  const json::value& caps = member(c, "capabilities", "the configuration");
  if (!caps.is_array()) malformed("the permissions are not a list");
  for (const auto& cv : caps.get_array()) {
    if (!cv.is_object()) malformed("a grant of the permissions is not an object");
    const json::object& o = cv.get_object();
    Capability cap;
    cap.identifier = text_member(o, "identifier", "a grant");
    const std::string at = "the grant " + cap.identifier;
    for (auto& p : texts_member(o, "windows", at)) {
      // A Failure from the pattern itself does not say where it stood, so it is thrown again with
      // the pattern and its grant.
      try {
        cap.windows.emplace_back(p);
      } catch (const Failure& e) {
        malformed("the window pattern \"" + p + "\" of " + at + " is not a valid pattern: " + e.what());
      }
    }
    const json::value& local = member(o, "local", at);
    if (!local.is_bool()) malformed(at + ": \"local\" is not a boolean");
    cap.local = local.get_bool();
    cap.commands = texts_member(o, "commands", at);
    // Capability::grants searches by halves, so the configuration may list commands in any order,
    // even twice.
    std::sort(cap.commands.begin(), cap.commands.end());
    for (auto& p : texts_member(o, "url_allow", at)) {
      try {
        cap.url_allow.emplace_back(p);
      } catch (const Failure& e) {
        malformed("the URL pattern \"" + p + "\" of " + at + " is not a valid pattern: " + e.what());
      }
    }
    out.push_back(std::move(cap));
  }
  return out;
}

}  // namespace

AppContext build_app_context(const BuiltinConfig& config, const AssetTable& assets) {
  boost::system::error_code ec;
  // With `ec` given, a syntax error is reported there instead of thrown, so bad JSON also ends as
  // a Failure.
  const json::value doc = json::parse(config.json, ec);
  if (ec || !doc.is_object()) malformed("the configuration is not a JSON object");
  const json::object& c = doc.get_object();
  const char* where = "the configuration";

  AppContext ctx;
  ctx.product_name = text_member(c, "productName", where);
  ctx.version_text = text_member(c, "version", where);
  const auto version = Semver::parse(ctx.version_text);
  if (!version) malformed("the version \"" + ctx.version_text + "\" is not a semantic version");
  ctx.version = *version;
  ctx.identifier = text_member(c, "identifier", where);
  ctx.description = text_member(c, "description", where);
  ctx.package_name = text_member(c, "packageName", where);

  // The member must be present, but null means there is no development URL. A value that is not a
  // text is serialized only for the message: 5 gives "the development URL 5 is not a URL".
  if (const json::value& dev = member(c, "devUrl", where); !dev.is_null()) {
    const std::string text = dev.is_string() ? std::string(dev.get_string()) : json::serialize(dev);
    auto url = dev.is_string() ? Url::parse(text) : std::nullopt;
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty())
      malformed("the development URL " + text + " is not a URL");
    ctx.dev_url = std::move(url);
  }

  ctx.windows = read_windows(c);

  const json::value& updater = member(c, "updater", where);
  if (!updater.is_object()) malformed("the updater settings are not an object");
  ctx.updater.endpoints = texts_member(updater.get_object(), "endpoints", "the updater settings");
  ctx.updater.pubkey = text_member(updater.get_object(), "pubkey", "the updater settings");

  ctx.capabilities = read_capabilities(c);

  const json::value& icon = member(c, "windowIcon", where);
  if (!icon.is_object()) malformed("the window icon is not described");
  ctx.icon_width = int_member(icon.get_object(), "width", "the window icon");
  ctx.icon_height = int_member(icon.get_object(), "height", "the window icon");
  ctx.icon_rgba = std::string(config.icon_rgba);
  // Four bytes a pixel: a 32 by 32 icon needs exactly 4096. GtkHost hands GTK the bare pointer
  // with these dimensions, so a shorter text would be read past its end. The factors are widened
  // first because the largest sizes allowed would overflow an int.
  if (ctx.icon_rgba.size() != static_cast<size_t>(ctx.icon_width) * static_cast<size_t>(ctx.icon_height) * 4)
    malformed("the window icon does not hold its RGBA pixels");

  // Only the address is kept, so the table must outlive the context; the icon's pixels, by
  // contrast, were copied.
  ctx.assets = &assets;
  return ctx;
}

}  // namespace sk::shell
