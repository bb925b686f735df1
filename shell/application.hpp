#pragma once
// The desktop shell without its window toolkit: the bridge between the pages
// and the back end (calls, answers, events), the shell's own commands and
// plugins, the page's files and where a page may go. A window host (GTK here;
// a Cocoa host could take its place) owns the windows and the event loop and
// hands every page event to this class on the main thread.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/page_restarts.hpp"
#include "shell/permissions.hpp"
#include "src/backend.hpp"

namespace sk::shell {

class Application;

// What the application asks of a window host. Everything runs on the main
// thread except post(), which may be called from any thread.
class Host {
 public:
  virtual ~Host() = default;
  // Runs `task` on the main thread.
  virtual void post(std::function<void()> task) = 0;
  // Runs a script in the page of the window.
  virtual void evaluate(const std::string& window, const std::string& script) = 0;
  // Shows the folder picker over the window; `done` gets the chosen folders,
  // or nothing when the person cancels.
  virtual void pick_folders(const std::string& window, const std::string& title, bool multiple,
                            std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  // Ends the event loop, which then answers `code`.
  virtual void quit(int code) = 0;
};

// A host that creates the windows and runs the event loop.
class WindowHost : public Host {
 public:
  // Creates the windows the context lists, with their pages; throws Failure
  // with the reason when it cannot.
  virtual void build(const AppContext& ctx, Application& app) = 0;
  // Runs the event loop until the application ends; answers the exit code.
  virtual int run() = 0;
};

struct StartInfo {
  std::string install_path;       // the program file as it was started
  std::vector<std::string> args;  // its arguments, without the program
  bool dev_server = false;        // the page comes from the development server
};

// What a plugin's commands reach once the application is built, besides the
// back end their bodies are given.
struct PluginEnv {
  Host& host;
  const AppContext& context;
  const StartInfo& start;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // Given once the application is built, before any call.
  virtual void setup(PluginEnv& env) = 0;
  // Its commands, each named "plugin:<plugin>|<command>" as the page calls
  // it, for the router's table; their bodies reach what setup() gave.
  virtual std::vector<CommandDef> commands() = 0;
};

std::unique_ptr<Plugin> make_updater_plugin();
std::unique_ptr<Plugin> make_process_plugin();
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_dialog_plugin();

// {"ok":<value>} or {"err":"<text>"}: how the page's bridge module reads answers.
std::string page_reply(const CallResult& answer);

// Where the page fetches an answer the shell holds for it, numbered `id`.
std::string held_answer_path(uint64_t id);

class Application final : public EventSink {
 public:
  explicit Application(StartInfo start);
  ~Application() override;

  // Start-up, in this order.
  void plugin(std::unique_ptr<Plugin> plugin);
  void manage_state(std::unique_ptr<Platform> platform);
  // The shell's own commands and the plugins' join the back end's in the
  // router's one table.
  void install_dispatcher();
  // Takes the context, creates the windows through the host and readies the
  // plugins. Throws Failure when the host cannot.
  void build(AppContext context, WindowHost& host);

  // Which frame of a window's page a message came from.
  enum class Frame { main, other };

  // From the host, on the main thread.
  // One message of the page of `window`, now showing `page_uri`; `reply`
  // takes the answer's JSON text and is only ever called on the main thread.
  // Only the page's main frame speaks for it: a message from a frame inside it
  // (another site's, or a document the page made) gets no answer at all, and
  // `reply` is dropped uncalled.
  void on_message(const std::string& window, const std::string& page_uri, Frame frame, std::string_view message,
                  std::function<void(const std::string&)> reply);
  // A new document in the window: its listeners are gone.
  void on_page_load(const std::string& window);
  // The page's process of `window` ended under it at `now`: said on the
  // program's output and in the window's log (`log_path`); answers whether the
  // host starts the page again or shows the stopped page (`stopped_page`).
  PageRestarts::Next on_page_ended(const std::string& window, PageEnd why, PageRestarts::Clock::time_point now);
  // window.log in the app's cache folder, where the window writes what
  // happened to its page; empty when that folder is unknown.
  std::string log_path() const;
  // The stopped window's words, naming the log as the person reads its path.
  std::string stopped_page() const;
  std::string stopped_text() const;

  enum class Navigation { allow, open_outside, refuse };
  // Where a page may go: its own pages stay, web links go to the browser,
  // anything else is refused.
  Navigation navigation(std::string_view uri) const;
  // Opens a web address outside, when the opener's scope allows it.
  void open_outside(const std::string& uri);

  struct Served {
    int status;
    std::string mime;
    std::string body;
  };
  // The page's files; and, once, each answer held for the page.
  Served serve(std::string_view path);
  std::string page_url(const WindowConfig& window) const;
  // Run by the host at the start of every document of `window`, before the
  // page's own scripts: tells the page once which system it runs on, so its
  // texts name that system's places and programs, and, once its page ended
  // and started again, why.
  std::string page_start_script(const std::string& window = "") const;

  const AppContext& context() const { return context_; }
  const StartInfo& start() const { return start_; }
  Backend& backend() { return *backend_; }

  // Any thread: sends an event to every page that listens to it; kept until one does.
  void emit(const std::string& event, const std::string& payload_json) override;

  static constexpr size_t kQueuedPerEvent = 256;
  // An answer of more than this is held for the page to fetch, and the
  // message is answered {"at":"<path>"}: handed over as a script value, the
  // 50 MB analysis of a million loose files held the window's main thread and
  // then the page's for seconds. At most kHeldAnswers are held, the oldest let
  // go first (a page that ended before it fetched its answer).
  static constexpr size_t kHeldAnswerBytes = 1 << 20;
  static constexpr size_t kHeldAnswers = 4;

 private:
  void answer(Resolver& out, std::function<void(const std::string&)> reply);
  // The shell's own commands: the page's events and the standard folders.
  std::vector<CommandDef> shell_commands();
  void deliver(const std::string& event, const std::string& payload_json);
  std::string event_script(const std::string& event, const std::string& payload_json) const;

  StartInfo start_;
  AppContext context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<Backend> backend_;
  std::atomic<WindowHost*> host_{nullptr};
  std::unique_ptr<PluginEnv> env_;

  // Main thread only.
  std::map<std::string, std::map<std::string, std::set<uint64_t>>> listeners_;  // window -> event -> ids
  std::map<std::string, std::deque<std::string>> queued_;                       // event -> payloads
  std::map<std::string, PageRestarts> restarts_;                                // window -> its page's ends
  std::map<uint64_t, std::string> held_;                                        // id -> answer
  uint64_t next_held_ = 1;
};

}  // namespace sk::shell
