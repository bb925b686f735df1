// The shell's four plugins: updater, process, opener and dialog. Their commands
// join the router's table, so they read their arguments with its texts, and the
// slow ones run on the blocking pool as every async command does.
#include <atomic>
#include <mutex>

#include "core/base/error.hpp"
#include "core/base/process.hpp"
#include "shell/application.hpp"
#include "shell/updater/updater.hpp"

namespace sk::shell {
namespace {

// Runs `body` and answers with its value or its failure text.
template <class F>
void answer_with(const Resolver& reply, F&& body) {
  try {
    reply(CallResult::value(to_text(body())));
  } catch (const std::exception& e) {
    reply(CallResult::error(e.what()));
  }
}

class UpdaterPlugin final : public Plugin {
 public:
  void setup(PluginEnv& env) override {
    env_ = &env;
    UpdaterSettings s;
    s.endpoints = env.context.updater.endpoints;
    s.pubkey = env.context.updater.pubkey;
    s.current = env.context.version;
    s.install_path = env.start.install_path;
    updater_ = std::make_unique<Updater>(std::move(s));
  }

  std::vector<CommandDef> commands() override {
    const auto check = [this](const Args&, Env&) -> json::value {
      std::optional<Release> r = updater_->check();
      {
        std::lock_guard lock(mutex_);
        found_ = r;
      }
      if (!r) return nullptr;
      json::object o;
      o["version"] = r->version_text;
      o["currentVersion"] = env_->context.version_text;
      o["date"] = r->pub_date.empty() ? json::value(nullptr) : json::value(r->pub_date);
      o["body"] = r->notes.empty() ? json::value(nullptr) : json::value(r->notes);
      return o;
    };
    const auto download_and_install = [this](const Args&, Env&) -> json::value {
      std::optional<Release> release;
      {
        std::lock_guard lock(mutex_);
        release = found_;
      }
      if (!release) throw Failure("there is no update to install: check for one first");
      if (installing_.exchange(true)) throw Failure("the update is already being installed");
      struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(false); }
      } done{installing_};
      updater_->download_and_install(*release);
      return nullptr;
    };
    return {
        {"plugin:updater|check", Runs::async, check},
        {"plugin:updater|download_and_install", Runs::async, download_and_install},
    };
  }

 private:
  PluginEnv* env_ = nullptr;
  std::unique_ptr<Updater> updater_;
  std::mutex mutex_;
  std::optional<Release> found_;
  std::atomic<bool> installing_{false};
};

class ProcessPlugin final : public Plugin {
 public:
  void setup(PluginEnv& env) override { env_ = &env; }

  std::vector<CommandDef> commands() override {
    // Answers before the window ends, which a value body could not.
    const auto restart = [this](const Args&, Env&, Call& call) {
      // The program file recorded at start-up: after an update it holds the new
      // program, while this process still runs the old one.
      ProcessSpec job;
      job.program = env_->start.install_path;
      job.args = env_->start.args;
      job.capture_out = false;
      job.capture_err = false;
      start_process(job);
      call.resolve(CallResult::value("null"));
      env_->host.quit(0);
    };
    return {{"plugin:process|restart", Runs::inline_, nullptr, nullptr, restart}};
  }

 private:
  PluginEnv* env_ = nullptr;
};

class OpenerPlugin final : public Plugin {
 public:
  void setup(PluginEnv&) override {}

  std::vector<CommandDef> commands() override {
    const auto open_url = [](const Args& args, Env& env) -> json::value {
      env.platform.open_url(args.string("url"));
      return nullptr;
    };
    // The file manager may take a moment to answer on the session bus.
    const auto reveal_item_in_dir = [](const Args& args, Env& env) -> json::value {
      std::vector<std::string> paths;
      const json::value& list = args.required("paths");
      if (!list.is_array())
        args.invalid("paths", "invalid type: " + describe_unexpected(list) + ", expected a sequence");
      for (const auto& p : list.get_array()) paths.push_back(read_path(args, "paths", p));
      env.platform.reveal_items(paths);
      return nullptr;
    };
    return {
        {"plugin:opener|open_url", Runs::inline_, open_url},
        {"plugin:opener|reveal_item_in_dir", Runs::async, reveal_item_in_dir},
    };
  }
};

class DialogPlugin final : public Plugin {
 public:
  void setup(PluginEnv& env) override { env_ = &env; }

  std::vector<CommandDef> commands() override {
    // Answers when the person closes the picker, on the window's thread.
    const auto open = [this](const Args& args, Env&, Call& call) {
      if (!args.opt_bool("directory").value_or(false)) throw Failure("the folder picker only picks folders");
      const bool multiple = args.opt_bool("multiple").value_or(false);
      std::string title;
      if (args.optional("title") != nullptr) title = args.string("title");
      env_->host.pick_folders(call.window, title, multiple,
                              [reply = call.resolve, multiple](std::optional<std::vector<std::string>> chosen) {
                                answer_with(reply, [&]() -> json::value {
                                  if (!chosen || chosen->empty()) return nullptr;
                                  if (multiple) return json_paths(*chosen);
                                  return json_path(chosen->front());
                                });
                              });
    };
    return {{"plugin:dialog|open", Runs::inline_, nullptr, nullptr, open}};
  }

 private:
  PluginEnv* env_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }
std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }
std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }
std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace sk::shell
