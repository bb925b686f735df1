/*
 * Connects the page in a window with the backend. A message from the main frame is parsed, checked
 * for permission and dispatched, and its answer goes back over the main thread; one larger than
 * kHeldAnswerBytes is normally parked for the page to fetch through serve. Events reach the
 * windows that listen, or wait in a queue. The listener, queue and held-answer tables are used
 * without a lock, so code touching them must stay on the main thread. Plugins and the backend must
 * be in place before install_dispatcher, and build publishes the host last.
 */
#include "shell/application.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"

namespace sk::shell {

namespace {

// A window test holds ollama's listing open until it lets it go, to see the
// window answer meanwhile: SWEEPKIN_TEST_OLLAMA_PROBE_MS (milliseconds) gives
// the probe that long. Without it, and always in a build without the test
// hooks, the product's limits hold.
Limits limits_from_environment() {
  Limits limits;
#ifdef SWEEPKIN_TEST_HOOKS
  const char* v = std::getenv("SWEEPKIN_TEST_OLLAMA_PROBE_MS");
  if (v == nullptr || *v == '\0') return limits;
  char* end = nullptr;
  const unsigned long long ms = std::strtoull(v, &end, 10);
  // The whole value must be a number above zero: "250" gives 250 ms, while "250x" stops at the x
  // and "0" fails the last test, so both keep the default.
  if (end != nullptr && *end == '\0' && ms > 0) limits.ollama_probe = std::chrono::milliseconds(ms);
#endif
  return limits;
}

}  // namespace

// A successful text is pasted in as it stands, so it must already be JSON: "null" becomes
// {"ok":null}. An error is plain text, so it is made valid UTF-8 and quoted first.
std::string page_reply(const CallResult& a) {
  if (a.ok) return "{\"ok\":" + a.text + "}";
  return "{\"err\":" + to_text(json::value(json::string(lossy_utf8(a.text)))) + "}";
}

std::string held_answer_path(uint64_t id) { return "/answer/" + std::to_string(id); }

Application::Application(StartInfo start) : start_(std::move(start)) {}

Application::~Application() = default;

void Application::plugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

void Application::manage_state(std::unique_ptr<Platform> platform) {
  backend_ = std::make_unique<Backend>(*this, std::move(platform), limits_from_environment());
}

// Collects the commands of the plugins registered so far, so one added later would have none here.
// It uses backend_ unchecked, which manage_state must have set.
void Application::install_dispatcher() {
  std::vector<CommandDef> commands = shell_commands();
  for (auto& p : plugins_)
    for (auto& c : p->commands()) commands.push_back(std::move(c));
  backend_->dispatcher().add(std::move(commands));
}

void Application::build(AppContext context, WindowHost& host) {
  context_ = std::move(context);
  env_ = std::make_unique<PluginEnv>(PluginEnv{host, context_, start_});
  for (auto& p : plugins_) p->setup(*env_);
  host.build(context_, *this);
  // Stored last: until then emit and the resolvers find a null host and drop what they are given,
  // so nothing is posted to a half-built window.
  host_.store(&host);
}

void Application::answer(Resolver& out, std::function<void(const std::string&)> reply) {
  // Answers may come from any thread; the page only ever hears them on the
  // main thread.
  out = [this, reply = std::move(reply)](CallResult a) {
    Host* host = host_.load();
    if (host == nullptr) return;
    // The text is built on the answering thread, but held_ and next_held_ are touched only inside
    // the posted task. The task is mutable so that the text can be moved into the table instead of
    // copied.
    host->post([this, reply, text = page_reply(a)]() mutable {
      // The development server's page could not fetch from the app's own scheme.
      if (text.size() <= kHeldAnswerBytes || start_.dev_server) return reply(text);
      const uint64_t id = next_held_++;
      held_.emplace(id, std::move(text));
      while (held_.size() > kHeldAnswers) held_.erase(held_.begin());
      reply("{\"at\":\"" + held_answer_path(id) + "\"}");
    });
  };
}

void Application::on_message(const std::string& window, const std::string& page_uri, Frame frame,
                             std::string_view message, std::function<void(const std::string&)> reply) {
  // Not even a refusal: a frame inside the page learns nothing from the bridge.
  if (frame != Frame::main) return;
  Call call;
  // The resolver is set before parsing, so that a malformed message gets an answer too.
  answer(call.resolve, std::move(reply));
  call.window = window;

  boost::system::error_code ec;
  const json::value msg = json::parse(message, ec);
  // Each step yields null when the one before failed, so bad JSON, a message that is no object and
  // a missing cmd all end in the one test below.
  const json::object* obj = ec ? nullptr : msg.if_object();
  const json::value* cmd = obj ? obj->if_contains("cmd") : nullptr;
  if (cmd == nullptr || !cmd->is_string()) {
    call.resolve(CallResult::error("the bridge message is malformed"));
    return;
  }
  call.name = std::string(cmd->get_string());
  const json::value* args = obj->if_contains("args");
  // Missing and null args both become an empty object, so a command without arguments needs no
  // special case.
  call.args = args != nullptr && !args->is_null() ? *args : json::value(json::object());

  // Window and origin come from this function's parameters, not from the message, whose contents
  // the page chooses.
  const Caller caller{window, origin_of(page_uri)};
  if (auto refused = refusal(context_, start_.dev_server, caller, call.name, call.args)) {
    call.resolve(CallResult::error(*refused));
    return;
  }

  // Both are copied because dispatch takes the call by move, and they are still needed when no
  // command has that name.
  const Resolver reply_once = call.resolve;
  const std::string name = call.name;
  if (!backend_->dispatcher().dispatch(std::move(call)))
    reply_once(CallResult::error(Dispatcher::not_found_text(name)));
}

std::vector<CommandDef> Application::shell_commands() {
  // Inline, so on the main thread, which alone touches the listeners.
  const auto listen = [this](const Args& args, Env&, Call& call) {
    const std::string event = args.string("event");
    const uint64_t id = args.u64("id");
    listeners_[call.window][event].insert(id);
    // Events that came before anyone listened are delivered now, in order.
    if (auto q = queued_.find(event); q != queued_.end()) {
      // The queue is taken out and erased before delivery, so these events go once, to the window
      // that listened first.
      std::deque<std::string> pending = std::move(q->second);
      queued_.erase(q);
      for (const auto& payload : pending) host_.load()->evaluate(call.window, event_script(event, payload));
    }
    call.resolve(CallResult::value("null"));
  };
  const auto unlisten = [this](const Args& args, Env&, Call& call) {
    const std::string event = args.string("event");
    const uint64_t id = args.u64("id");
    auto w = listeners_.find(call.window);
    if (w != listeners_.end()) {
      if (auto e = w->second.find(event); e != w->second.end()) {
        e->second.erase(id);
        // An empty set must go: deliver looks only for the event's key, and would take a leftover
        // one for a listener and not queue the event.
        if (e->second.empty()) w->second.erase(e);
      }
    }
    call.resolve(CallResult::value("null"));
  };
  const auto emit = [this](const Args& args, Env&) -> json::value {
    const std::string event = args.string("event");
    const json::value* payload = args.optional("payload");
    deliver(event, payload ? to_text(*payload) : "null");
    return nullptr;
  };
  const auto resolve_directory = [](const Args& args, Env& env) -> json::value {
    const size_t which = args.variant("directory", {"home", "desktop", "download", "document"});
    // The variant is used as an index, so this array must keep the order of the names above:
    // "download" gives 2, StandardDir::download.
    const StandardDir dirs[] = {StandardDir::home, StandardDir::desktop, StandardDir::download, StandardDir::document};
    return json_path(env.platform.standard_dir(dirs[which]));
  };
  return {
      {"plugin:event|listen", Runs::inline_, nullptr, nullptr, listen},
      {"plugin:event|unlisten", Runs::inline_, nullptr, nullptr, unlisten},
      {"plugin:event|emit", Runs::inline_, emit},
      {"plugin:path|resolve_directory", Runs::inline_, resolve_directory},
  };
}

// The leading test makes the script do nothing on a page that has not defined the handler. The
// event name is quoted here, but the payload is inserted unchanged and must be JSON.
std::string Application::event_script(const std::string& event, const std::string& payload_json) const {
  return "window.__sweepkin_event && window.__sweepkin_event(" + to_text(json::value(json::string(lossy_utf8(event)))) +
         "," + payload_json + ");";
}

// A window gets one script per event however many ids it registered. With no listener anywhere the
// payload is queued, and beyond kQueuedPerEvent the oldest is dropped.
void Application::deliver(const std::string& event, const std::string& payload_json) {
  Host* host = host_.load();
  bool heard = false;
  for (const auto& [window, events] : listeners_) {
    if (events.count(event) == 0) continue;
    host->evaluate(window, event_script(event, payload_json));
    heard = true;
  }
  if (heard) return;
  auto& q = queued_[event];
  q.push_back(payload_json);
  if (q.size() > kQueuedPerEvent) q.pop_front();
}

void Application::emit(const std::string& event, const std::string& payload_json) {
  Host* host = host_.load();
  if (host == nullptr) return;
  // The strings are captured by copy, since the caller's may be gone when the task runs.
  host->post([this, event, payload_json] { deliver(event, payload_json); });
}

// A new page has none of the old one's listeners. Forgetting them lets events queue again until it
// listens.
void Application::on_page_load(const std::string& window) { listeners_.erase(window); }

// The app's own origin is tested first, so a development server on http stays in the window.
// Addresses that do not parse are refused.
Application::Navigation Application::navigation(std::string_view uri) const {
  if (is_local_origin(context_, start_.dev_server, origin_of(uri))) return Navigation::allow;
  const auto url = Url::parse(uri);
  if (url && (url->scheme == "http" || url->scheme == "https")) return Navigation::open_outside;
  return Navigation::refuse;
}

void Application::open_outside(const std::string& uri) {
  for (const Capability& cap : context_.capabilities) {
    if (!cap.grants("opener|open_url")) continue;
    for (const Glob& g : cap.url_allow) {
      if (!g.matches(uri)) continue;
      try {
        backend_->platform().open_url(uri);
      } catch (const Failure&) {
        // Nothing to tell: the page stays where it is either way.
      }
      // The first matching pattern settles it, so overlapping patterns cannot open the address
      // twice, even when opening fails.
      return;
    }
  }
}

Application::Served Application::serve(std::string_view path) {
  constexpr std::string_view held = "/answer/";
  if (path.substr(0, held.size()) == held) {
    uint64_t id = 0;
    const std::string_view digits = path.substr(held.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The digits must be used up entirely: "/answer/12" looks up 12, while "/answer/12x" and
    // "/answer/" give 404.
    const auto found = ec == std::errc() && end == digits.data() + digits.size() ? held_.find(id) : held_.end();
    if (found == held_.end()) return {404, "text/plain", "not found"};
    Served out{200, "application/json", std::move(found->second)};
    // A held answer is served once, which frees its memory; a second request for it gets 404.
    held_.erase(found);
    return out;
  }
  const AssetEntry* entry = context_.assets ? context_.assets->find(path) : nullptr;
  if (entry == nullptr) return {404, "text/plain", "not found"};
  try {
    return {200, entry->mime, decode(*entry)};
  } catch (const Failure& e) {
    return {500, "text/plain", e.what()};
  }
}

std::string Application::page_start_script(const std::string& window) const {
  const std::string name = backend_ ? backend_->platform().name() : "";
  std::string script = "window.__sweepkin_platform = " + to_text(json::value(json::string(name))) + ";";
  // Only a window whose page has ended before has a record here; find avoids creating one for the
  // others.
  if (const auto r = restarts_.find(window); r != restarts_.end()) script += r->second.start_script();
  return script;
}

PageRestarts::Next Application::on_page_ended(const std::string& window, PageEnd why,
                                              PageRestarts::Clock::time_point now) {
  PageRestarts& restarts = restarts_[window];
  const PageRestarts::Next next = restarts.ended(why, now);
  // On the program's output for whoever started it from a terminal, and in
  // the log for everyone else, whose desktop keeps that output nowhere they know.
  std::fprintf(stderr, "sweepkin: %s\n", restarts.line().c_str());
  append_log_line(log_path(), restarts.line());
  return next;
}

std::string Application::log_path() const {
  const std::string cache = backend_ ? backend_->platform().app_cache_dir() : "";
  return cache.empty() ? "" : path_join(cache, "window.log");
}

namespace {

// The path as the person reads it: "~/" for the home folder.
std::string as_read(const std::string& path) {
  const std::string home = home_dir();
  // The slash test keeps a sibling folder whole: with home "/home/u", "/home/u/a.log" becomes
  // "~/a.log" but "/home/u2/a.log" is unchanged.
  if (!home.empty() && path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/')
    return "~" + lossy_utf8(path.substr(home.size()));
  return lossy_utf8(path);
}

}  // namespace

std::string Application::stopped_page() const {
  return shell::stopped_page(log_path().empty() ? "the app's cache folder" : as_read(log_path()));
}

std::string Application::stopped_text() const {
  return shell::stopped_text(log_path().empty() ? "the app's cache folder" : as_read(log_path()));
}

std::string Application::page_url(const WindowConfig& window) const {
  // Both the flag and an address are needed; otherwise the page comes from the app's own origin.
  if (start_.dev_server && context_.dev_url) return context_.dev_url->origin() + "/" + window.url;
  return std::string(app_origin) + "/" + window.url;
}

}  // namespace sk::shell
