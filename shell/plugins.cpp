// The shell's four plugins: updater, process, opener and dialog. Each reads its
// arguments with the router's texts and answers once; slow work runs on the
// back end's blocking pool.
#include <atomic>
#include <mutex>

#include "core/base/error.hpp"
#include "core/base/process.hpp"
#include "shell/application.hpp"
#include "shell/updater/updater.hpp"
#include "src/runtime.hpp"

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
  const char* name() const override { return "updater"; }

  void setup(PluginEnv& env) override {
    env_ = &env;
    UpdaterSettings s;
    s.endpoints = env.context.updater.endpoints;
    s.pubkey = env.context.updater.pubkey;
    s.current = env.context.version;
    s.install_path = env.start.install_path;
    updater_ = std::make_unique<Updater>(std::move(s));
  }

  bool handle(const std::string& command, const Call& call, Resolver reply) override {
    if (command == "check") {
      env_->backend.runtime().spawn_blocking([this, reply] {
        answer_with(reply, [&]() -> json::value {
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
        });
      });
      return true;
    }
    if (command == "download_and_install") {
      (void)call;
      std::optional<Release> release;
      {
        std::lock_guard lock(mutex_);
        release = found_;
      }
      if (!release) {
        reply(CallResult::error("there is no update to install: check for one first"));
        return true;
      }
      if (installing_.exchange(true)) {
        reply(CallResult::error("the update is already being installed"));
        return true;
      }
      env_->backend.runtime().spawn_blocking([this, reply, release = std::move(*release)] {
        answer_with(reply, [&]() -> json::value {
          struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag.store(false); }
          } done{installing_};
          updater_->download_and_install(release);
          return nullptr;
        });
      });
      return true;
    }
    return false;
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
  const char* name() const override { return "process"; }
  void setup(PluginEnv& env) override { env_ = &env; }

  bool handle(const std::string& command, const Call&, Resolver reply) override {
    if (command != "restart") return false;
    // The program file recorded at start-up: after an update it holds the new
    // program, while this process still runs the old one.
    ProcessSpec job;
    job.program = env_->start.install_path;
    job.args = env_->start.args;
    job.capture_out = false;
    job.capture_err = false;
    try {
      start_process(job);
    } catch (const std::exception& e) {
      reply(CallResult::error(e.what()));
      return true;
    }
    reply(CallResult::value("null"));
    env_->host.quit(0);
    return true;
  }

 private:
  PluginEnv* env_ = nullptr;
};

class OpenerPlugin final : public Plugin {
 public:
  const char* name() const override { return "opener"; }
  void setup(PluginEnv& env) override { env_ = &env; }

  bool handle(const std::string& command, const Call& call, Resolver reply) override {
    if (command == "open_url") {
      answer_with(reply, [&]() -> json::value {
        const Args args(call.name, call.args);
        env_->backend.platform().open_url(args.string("url"));
        return nullptr;
      });
      return true;
    }
    if (command == "reveal_item_in_dir") {
      std::vector<std::string> paths;
      try {
        const Args args(call.name, call.args);
        const json::value& list = args.required("paths");
        if (!list.is_array())
          args.invalid("paths", "invalid type: " + describe_unexpected(list) + ", expected a sequence");
        for (const auto& p : list.get_array()) paths.push_back(read_path(args, "paths", p));
      } catch (const std::exception& e) {
        reply(CallResult::error(e.what()));
        return true;
      }
      // The file manager may take a moment to answer on the session bus.
      Platform& platform = env_->backend.platform();
      env_->backend.runtime().spawn_blocking([&platform, reply, paths = std::move(paths)] {
        answer_with(reply, [&]() -> json::value {
          platform.reveal_items(paths);
          return nullptr;
        });
      });
      return true;
    }
    return false;
  }

 private:
  PluginEnv* env_ = nullptr;
};

class DialogPlugin final : public Plugin {
 public:
  const char* name() const override { return "dialog"; }
  void setup(PluginEnv& env) override { env_ = &env; }

  bool handle(const std::string& command, const Call& call, Resolver reply) override {
    if (command != "open") return false;
    bool multiple = false;
    std::string title;
    try {
      const Args args(call.name, call.args);
      if (!args.opt_bool("directory").value_or(false)) throw Failure("the folder picker only picks folders");
      multiple = args.opt_bool("multiple").value_or(false);
      if (args.optional("title") != nullptr) title = args.string("title");
    } catch (const std::exception& e) {
      reply(CallResult::error(e.what()));
      return true;
    }
    env_->host.pick_folders(call.window, title, multiple,
                            [reply, multiple](std::optional<std::vector<std::string>> chosen) {
                              answer_with(reply, [&]() -> json::value {
                                if (!chosen || chosen->empty()) return nullptr;
                                if (multiple) return json_paths(*chosen);
                                return json_path(chosen->front());
                              });
                            });
    return true;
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
