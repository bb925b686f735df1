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
  static const BuiltinConfig config{
      {reinterpret_cast<const char*>(generated::context_json), generated::context_json_size},
      {reinterpret_cast<const char*>(generated::window_icon_rgba), generated::window_icon_rgba_size}};
  return config;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::optional<uint64_t> numeric(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

}  // namespace

std::optional<Semver> Semver::parse(std::string_view text) {
  Semver v;
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!identifier_chars(id)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!identifier_chars(id)) return std::nullopt;
      if (all_digits(id) && !numeric(id)) return std::nullopt;  // leading zero
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int Semver::compare(const Semver& o) const {
  for (auto [a, b] : {std::pair{major, o.major}, std::pair{minor, o.minor}, std::pair{patch, o.patch}})
    if (a != b) return a < b ? -1 : 1;
  // A pre-release ranks below its release.
  if (pre.empty() || o.pre.empty()) return pre.empty() == o.pre.empty() ? 0 : (pre.empty() ? 1 : -1);
  for (size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
    const std::string &a = pre[i], &b = o.pre[i];
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;  // numeric identifiers rank lower
    }
    if (a != b) return a < b ? -1 : 1;
  }
  if (pre.size() != o.pre.size()) return pre.size() < o.pre.size() ? -1 : 1;
  return 0;
}

std::string Semver::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<Url> Url::parse(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Url u;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alpha || (i > 0 && (is_digit(c) || c == '+' || c == '-' || c == '.')))) return std::nullopt;
  }
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  u.scheme = ascii_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") {
    u.rest = std::string(rest);
    return u;
  }
  rest.remove_prefix(2);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  u.rest = end == std::string_view::npos ? "" : std::string(rest.substr(end));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials in our URLs
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = ascii_lower(authority.substr(0, close + 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') return std::nullopt;
    if (!authority.empty()) u.port = std::string(authority.substr(1));
  } else {
    const size_t pc = authority.find(':');
    u.host = ascii_lower(authority.substr(0, pc));
    if (pc != std::string_view::npos) u.port = std::string(authority.substr(pc + 1));
  }
  if (!u.port.empty() && (!all_digits(u.port) || u.port.size() > 5 || std::stoul(u.port) > 65535)) return std::nullopt;
  if (u.port.empty() && authority.find(':') != std::string_view::npos) return std::nullopt;
  return u;
}

std::string Url::origin() const {
  std::string o = scheme + "://" + host;
  if (!port.empty()) o += ":" + port;
  return o;
}

std::string origin_of(std::string_view uri) {
  const auto u = Url::parse(uri);
  if (!u || u->host.empty()) return {};
  return u->origin();
}

Glob::Glob(std::string pattern) : pattern_(std::move(pattern)) {
  if (pattern_.empty()) throw Failure("an empty pattern");
  for (size_t i = 0; i < pattern_.size(); ++i) {
    if (pattern_[i] == ']') throw Failure("\"]\" without \"[\" at position " + std::to_string(i));
    if (pattern_[i] != '[') continue;
    size_t j = i + 1;
    if (j < pattern_.size() && pattern_[j] == '!') ++j;
    if (j < pattern_.size() && pattern_[j] == ']') throw Failure("an empty set at position " + std::to_string(i));
    while (j < pattern_.size() && pattern_[j] != ']') ++j;
    if (j >= pattern_.size()) throw Failure("\"[\" without \"]\" at position " + std::to_string(i));
    i = j;
  }
}

namespace {
bool glob_match(std::string_view p, std::string_view t) {
  // Iterative matching with one backtrack point for the last "*".
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  auto one = [&](size_t& i, char c) -> bool {  // matches pattern element at i against c; advances i
    if (p[i] == '?') {
      ++i;
      return true;
    }
    if (p[i] != '[') return p[i++] == c;
    size_t j = i + 1;
    const bool negate = p[j] == '!';
    if (negate) ++j;
    bool hit = false;
    for (; p[j] != ']'; ++j) {
      if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
        hit |= c >= p[j] && c <= p[j + 2];
        j += 2;
      } else {
        hit |= p[j] == c;
      }
    }
    i = j + 1;
    return hit != negate;
  };
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
      continue;
    }
    size_t next = pi;
    if (pi < p.size() && one(next, t[ti])) {
      pi = next;
      ++ti;
      continue;
    }
    if (star == std::string_view::npos) return false;
    pi = star + 1;
    ti = ++mark;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}
}  // namespace

bool Glob::matches(std::string_view text) const { return glob_match(pattern_, text); }

bool Capability::grants(std::string_view command) const {
  return std::binary_search(commands.begin(), commands.end(), command);
}

namespace {

namespace json = boost::json;

[[noreturn]] void malformed(const std::string& what) { throw Failure(what); }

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
  if (ctx.icon_rgba.size() != static_cast<size_t>(ctx.icon_width) * static_cast<size_t>(ctx.icon_height) * 4)
    malformed("the window icon does not hold its RGBA pixels");

  ctx.assets = &assets;
  return ctx;
}

}  // namespace sk::shell
