// The window host on GTK 3 and WebKitGTK (the 4.1 API): one native window per
// configured window, each with a web view showing the embedded page. In this
// order:
//   1. The folders the web view and Mesa keep their files in, made private.
//   2. `GtkHost`: the windows built (`build`), the main loop and the calls
//      into it (`run`, `post`, `evaluate`, `quit`).
//   3. Its handlers: the page's scheme and messages, its loading and
//      dialogs, its start script, a page process that ended, the keys and
//      the close held during a clean-up, the folder chooser, and the
//      WebDriver session's views.
#include "shell/gtk/gtk_host.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "shell/gtk/main_loop.hpp"
#include "src/backend.hpp"

namespace sk::shell {
namespace {

// The name of the page's message handler: window.webkit.messageHandlers.ipc.
constexpr const char* kHandler = "ipc";

class GtkHost;

// Mesa keeps compiled GL shaders in the person's cache folder
// (mesa_shader_cache) unless told another place: the window's drawing, and
// the web processes that inherit this environment, keep theirs in `folder`
// instead, so a cache folder the person set aside stays as they left it. Set
// before the first GL use (GTK's start); a place the person chose stands.
void keep_gl_cache_in(const std::string& folder) {
  if (folder.empty() || std::getenv("MESA_SHADER_CACHE_DIR") != nullptr) return;
  // Mesa makes only its last folder, so the ones above it must exist; that
  // one it makes open to others, so it is made here first, private.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return;
  g_mkdir(path_join(folder, "mesa_shader_cache").c_str(), 0700);
  setenv("MESA_SHADER_CACHE_DIR", folder.c_str(), 0);
}

// The web view keeps what the page stores and caches in these folders, and
// WebKit makes the folders it needs in them open to others: they are made
// first, private, as every folder of the app's is, with the first level
// WebKit makes inside them. A folder it adds later lies inside a private one.
void make_webview_folders(const std::string& data, const std::string& cache) {
  const auto make = [](const std::string& folder, std::initializer_list<const char*> inside) {
    if (folder.empty() || g_mkdir_with_parents(folder.c_str(), 0700) != 0) return;
    for (const char* name : inside) g_mkdir(path_join(folder, name).c_str(), 0700);
  };
  make(data, {"storage", "mediakeys"});
  make(cache, {"WebKitCache", "CacheStorage"});
}

struct Pending;

// An event for the page (its script), or an answer (`answer` set).
struct Outgoing {
  std::string script;
  Pending* answer = nullptr;
};

struct Window {
  GtkHost* host = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  guint held_close = 0;  // the timer that closes the window once the clean-up under way has ended
  // While a late answer waits for the page's script context, what follows it
  // for the page waits too: events (scripts) and answers, in order.
  bool asking = false;
  std::deque<Outgoing> outbox;
};

// An answer held for the page: WebKit's reply, and what is needed to give it.
struct Pending {
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // the message's
  Window* window;       // lives as long as the program
  gint64 since;
  std::string text;

  Pending(WebKitScriptMessageReply* r, JSCContext* c, Window* w)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        window(w),
        since(g_get_monotonic_time()) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  // On the main thread only.
  ~Pending() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void give(JSCContext* in) {
    JSCValue* v = jsc_value_new_string(in, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

class GtkHost final : public WindowHost {
 public:
  ~GtkHost() override = default;

  void build(const AppContext& ctx, Application& app) override {
    app_ = &app;
    // The desktop matches a window to its entry by the window's names (the X
    // window's instance and class, the Wayland application id), so all of
    // them are the identifier, which names the entry and its StartupWMClass.
    // The program name is read as GTK starts; the class is set after, as
    // starting sets it to the program name with a capital letter.
    g_set_prgname(ctx.identifier.c_str());
    Platform& platform = app.backend().platform();
    const std::string data = platform.app_data_dir(), cache = platform.app_cache_dir();
    const std::string webview_cache = cache.empty() ? std::string() : path_join(cache, "webview");
    const std::string webview_data = data.empty() ? std::string() : path_join(data, "webview");
    make_webview_folders(webview_data, webview_cache);
    keep_gl_cache_in(webview_cache);
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = std::getenv("DISPLAY");
      throw Failure(std::string("the display cannot be opened") +
                    (display && *display ? std::string(" (DISPLAY=") + display + ")" : std::string()));
    }
    gdk_set_program_class(ctx.identifier.c_str());
    // WebKitWebDriver always sets this when it starts the program.
    automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

    // Local storage and caches live in the application's own folders.
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", webview_data.empty() ? nullptr : webview_data.c_str(), "base-cache-directory",
        webview_cache.empty() ? nullptr : webview_cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    webkit_web_context_register_uri_scheme(context_, app_scheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);

    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    // Installed, the icon theme holds the application's icons under its
    // identifier at every size; run from a build tree, the built-in one stands.
    const bool themed = gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), ctx.identifier.c_str());
    GdkPixbuf* icon = nullptr;
    if (!themed && !ctx.icon_rgba.empty())
      icon = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(ctx.icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE,
                                      8, ctx.icon_width, ctx.icon_height, ctx.icon_width * 4, nullptr, nullptr);

    for (const WindowConfig& config : ctx.windows) {
      auto w = std::make_unique<Window>();
      w->host = this;
      w->label = config.label;

      WebKitUserContentManager* content = webkit_user_content_manager_new();
      if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr))
        throw Failure("the page bridge cannot be registered");
      g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                       G_CALLBACK(on_script_message), w.get());
      set_start_script(content, config.label);

      w->view =
          WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                       "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
      g_object_unref(content);
      if (w->view == nullptr) throw Failure("the web view cannot be created");
      g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
      g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
      g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w.get());
      g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w.get());
      g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());

      w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      if (w->window == nullptr) throw Failure("the window cannot be created");
      GtkWindow* win = GTK_WINDOW(w->window);
      gtk_window_set_title(win, config.title.c_str());
      gtk_window_set_default_size(win, config.width, config.height);
      GdkGeometry hints{};
      hints.min_width = config.min_width;
      hints.min_height = config.min_height;
      gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
      if (themed)
        gtk_window_set_icon_name(win, ctx.identifier.c_str());
      else if (icon != nullptr)
        gtk_window_set_icon(win, icon);
      gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
      g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), w.get());
      g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), w.get());
      add_window_keys(w.get());

      webkit_web_view_load_uri(w->view, app.page_url(config).c_str());
      gtk_widget_show_all(w->window);
      windows_.push_back(std::move(w));
    }
    if (icon != nullptr) g_object_unref(icon);
    if (windows_.empty()) throw Failure("the configuration lists no window");
  }

  int run() override {
    gtk_main();
    return code_;
  }

  void post(std::function<void()> task) override { run_on_main_loop(std::move(task)); }

  void evaluate(const std::string& window, const std::string& script) override {
    Window* w = find(window);
    if (w == nullptr || w->view == nullptr) return;
    if (w->asking) {
      w->outbox.push_back(Outgoing{script, nullptr});
      return;
    }
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void pick_folders(const std::string& window, const std::string& title, bool multiple,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override {
    Window* w = find(window);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), w ? GTK_WINDOW(w->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* pending = new std::function<void(std::optional<std::vector<std::string>>)>(std::move(done));
    g_object_set_data_full(G_OBJECT(chooser), "done", pending, [](gpointer p) {
      delete static_cast<std::function<void(std::optional<std::vector<std::string>>)>*>(p);
    });
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void quit(int code) override {
    code_ = code;
    gtk_main_quit();
  }

 private:
  Window* find(const std::string& label) {
    for (auto& w : windows_)
      if (w->label == label) return w.get();
    return nullptr;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    Application::Served served = host->app_->serve(path ? path : "");
    // The body is handed on, not copied: a held answer is tens of megabytes.
    auto* body = new std::string(std::move(served.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, served.mime.c_str());
    // Without the header, fetch() in the page sees no Content-Type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served.mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // WebKitGTK does not say which frame posted a script message, and every
  // frame of the page has the handler. So the main frame's handler, and only
  // its, is wrapped at the start of each document (the script is injected
  // into the top frame alone) to put a mark made for this run in front of
  // each message; a frame inside the page posts without it. The mark lives
  // only in the wrapper's closure, out of reach of the page's other frames.
  // The window holds on to the wrapped handler: a handler object nobody holds
  // is collected and made anew, without the wrapper.
  std::string main_frame_script() {
    if (mark_.empty()) {
      std::random_device random;
      char hex[9];
      for (int i = 0; i < 4; ++i) {
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
        mark_ += hex;
      }
      mark_ = "main-frame:" + mark_ + ":";
    }
    return std::string(
               "(() => {const h = window.webkit && window.webkit.messageHandlers && "
               "window.webkit.messageHandlers.") +
           kHandler + "; if (!h) return; const post = h.postMessage.bind(h); const mark = \"" + mark_ +
           "\"; Object.defineProperty(h, \"postMessage\", {value: (m) => post(mark + (typeof m === \"string\" ? m : "
           "\"\"))}); Object.defineProperty(window, Symbol(), {value: h});})();";
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Messages and answers travel as JSON text, so that nothing on the way
    // reorders or reshapes them.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    std::string message = text ? text : "";
    g_free(text);
    const std::string& mark = w->host->mark_;
    Application::Frame frame = Application::Frame::other;
    if (message.compare(0, mark.size(), mark) == 0) {
      message.erase(0, mark.size());
      frame = Application::Frame::main;
    }
    const char* uri = webkit_web_view_get_uri(w->view);
    // The reply is held until the answer comes, or until the bridge lets go
    // of it without one.
    auto held = std::make_shared<Held>(reply, jsc_value_get_context(value), w);
    w->host->app_->on_message(w->label, uri ? uri : "", frame, message,
                              [held](const std::string& answer) { held->answer(answer); });
    return TRUE;
  }

  // An answer must be made in the script context WebKit reads it back in:
  // its shared one, which it drops after 10 s without a message and makes
  // anew at the next. A value of another context is read under the wrong
  // lock, and the strings that reading registers then outlive their
  // registry: the program ended later, at random, when either context was
  // torn down. The message's context is still WebKit's while the message is
  // fresh; an answer that comes later (a folder picker left open, a long
  // scan) first asks the page for a value, which WebKit makes in its shared
  // context of that moment, and is made beside it. Until then the answers
  // and events that follow it wait, and then go in the order they came.
  static constexpr gint64 kFreshAnswerUs = 4 * G_USEC_PER_SEC;

  static void on_page_value(GObject* view, GAsyncResult* result, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    g_clear_error(&error);
    // No value: the page that asked is gone, and nobody waits for its answers.
    JSCContext* context = value != nullptr ? jsc_value_get_context(value) : nullptr;
    std::deque<Outgoing> outbox = std::move(w->outbox);
    w->outbox.clear();
    w->asking = false;
    for (auto& out : outbox) {
      if (out.answer == nullptr) {
        w->host->evaluate(w->label, out.script);
        continue;
      }
      std::unique_ptr<Pending> p(out.answer);
      if (context != nullptr) p->give(context);
    }
    if (value != nullptr) g_object_unref(value);
  }

  struct Held {
    Held(WebKitScriptMessageReply* r, JSCContext* c, Window* w) : pending(new Pending(r, c, w)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Pending* pending;
    // On the main thread; WebKit's reply is let go as soon as the answer is given.
    void answer(const std::string& text) {
      std::unique_ptr<Pending> p(std::exchange(pending, nullptr));
      if (!p) return;
      Window* w = p->window;
      p->text = text;
      if (!w->asking && g_get_monotonic_time() - p->since < kFreshAnswerUs) {
        p->give(p->context);
        return;
      }
      if (w->view == nullptr) return;
      w->outbox.push_back(Outgoing{{}, p.release()});
      if (w->asking) return;
      w->asking = true;
      webkit_web_view_evaluate_javascript(w->view, "0", -1, nullptr, nullptr, nullptr, &on_page_value, w);
    }
    // Never answered (a frame inside the page): the last copy of the callback
    // may go on a worker thread, and WebKit's objects are let go on the main
    // thread only.
    ~Held() {
      if (pending == nullptr) return;
      if (g_main_context_is_owner(g_main_context_default())) {
        delete pending;
        return;
      }
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            delete static_cast<Pending*>(p);
            return G_SOURCE_REMOVE;
          },
          pending, nullptr);
    }
  };

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* w = static_cast<Window*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    switch (w->host->app_->navigation(target)) {
      case Application::Navigation::allow:
        // The one window never opens another.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
          webkit_policy_decision_ignore(decision);
        else
          webkit_policy_decision_use(decision);
        break;
      case Application::Navigation::open_outside:
        webkit_policy_decision_ignore(decision);
        // Only what the person clicked goes to the browser.
        if (webkit_navigation_action_is_user_gesture(action)) w->host->app_->open_outside(target);
        break;
      case Application::Navigation::refuse: webkit_policy_decision_ignore(decision); break;
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) w->host->app_->on_page_load(w->label);
  }

  // WebDriver's end of session closes the view: the window goes, and with it the application.
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->window != nullptr) gtk_widget_destroy(w->window);
  }

  // The page's own alert, confirm and prompt would need the message dialog,
  // which the page is not granted.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }

  // The start script of each document of a window: the page's system and,
  // once its page ended, why it started again; then the main frame's wrapper.
  void set_start_script(WebKitUserContentManager* content, const std::string& label) {
    webkit_user_content_manager_remove_all_scripts(content);
    WebKitUserScript* start = webkit_user_script_new((app_->page_start_script(label) + main_frame_script()).c_str(),
                                                     WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, start);
    webkit_user_script_unref(start);
  }

  // The page's process ended under it (it crashed, or the system took its
  // memory back): without a new one the window would stay blank for good.
  // What follows is the application's to decide (Application::on_page_ended):
  // the page starts afresh and learns why, while the back end and its state
  // live on in this process; or the window says why it stopped starting it.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* w = static_cast<Window*>(data);
    GtkHost* host = w->host;
    const PageEnd why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::out_of_memory : PageEnd::crashed;
    switch (host->app_->on_page_ended(w->label, why, PageRestarts::Clock::now())) {
      case PageRestarts::Next::reload:
        host->set_start_script(webkit_web_view_get_user_content_manager(view), w->label);
        webkit_web_view_reload(view);
        break;
      case PageRestarts::Next::show_stopped:
        webkit_web_view_load_html(view, host->app_->stopped_page().c_str(), (std::string(app_origin) + "/").c_str());
        break;
      // Not while the view is still telling of its end.
      case PageRestarts::Next::stay_stopped:
        host->post([w, text = host->app_->stopped_text()] { show_words(w, text); });
        break;
    }
  }

  // In place of the web view, when not even a page without scripts stays up.
  static void show_words(Window* w, const std::string& text) {
    if (w->window == nullptr) return;
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_start(label, 24);
    gtk_widget_set_margin_end(label, 24);
    // The view is taken out but kept alive: destroying it here ended the whole
    // program (seen in the window tests), and the window must stay to say why
    // its page stopped.
    if (w->view != nullptr) {
      g_object_ref(w->view);
      gtk_container_remove(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    }
    w->view = nullptr;
    gtk_container_add(GTK_CONTAINER(w->window), label);
    gtk_widget_show(label);
  }

  // Ctrl+W closes the window and Ctrl+Q every window, as in every GNOME app;
  // both close as the title bar's button does. Taken before the page sees the key.
  static void add_window_keys(Window* w) {
    GtkAccelGroup* keys = gtk_accel_group_new();
    gtk_accel_group_connect(keys, GDK_KEY_w, GDK_CONTROL_MASK, GtkAccelFlags{},
                            g_cclosure_new(G_CALLBACK(on_close_key), w, nullptr));
    gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags{},
                            g_cclosure_new(G_CALLBACK(on_quit_key), w, nullptr));
    gtk_window_add_accel_group(GTK_WINDOW(w->window), keys);
    g_object_unref(keys);
  }

  static gboolean on_close_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->window != nullptr) gtk_window_close(GTK_WINDOW(w->window));
    return TRUE;
  }

  static gboolean on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    for (auto& each : static_cast<Window*>(data)->host->windows_)
      if (each->window != nullptr) gtk_window_close(GTK_WINDOW(each->window));
    return TRUE;
  }

  // Closing (the title bar, Ctrl+W, Ctrl+Q) while a clean-up moves files would
  // end the program mid-move: the window stays until the clean-up has ended,
  // and closes then.
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!Backend::cleanup_running()) return FALSE;
    if (w->held_close == 0) w->held_close = g_timeout_add(200, close_when_ended, w);
    return TRUE;
  }

  static gboolean close_when_ended(gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (Backend::cleanup_running()) return G_SOURCE_CONTINUE;
    w->held_close = 0;
    // Asked again: a clean-up started meanwhile holds it once more.
    if (w->window != nullptr) gtk_window_close(GTK_WINDOW(w->window));
    return G_SOURCE_REMOVE;
  }

  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->held_close != 0) g_source_remove(w->held_close);
    w->held_close = 0;
    w->window = nullptr;
    w->view = nullptr;
    for (auto& other : w->host->windows_)
      if (other->window != nullptr) return;
    gtk_main_quit();
  }

  static void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer) {
    auto* done = static_cast<std::function<void(std::optional<std::vector<std::string>>)>*>(
        g_object_get_data(G_OBJECT(dialog), "done"));
    std::optional<std::vector<std::string>> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      chosen.emplace();
      GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
      for (GSList* f = files; f != nullptr; f = f->next) {
        char* path = g_file_get_path(G_FILE(f->data));
        if (path != nullptr) chosen->emplace_back(path);
        g_free(path);
      }
      g_slist_free_full(files, g_object_unref);
    }
    (*done)(std::move(chosen));
    g_object_unref(dialog);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    const AppContext& ctx = host->app_->context();
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, ctx.product_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(ctx.version.major),
                                        static_cast<guint64>(ctx.version.minor),
                                        static_cast<guint64>(ctx.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    return host->windows_.empty() ? nullptr : host->windows_.front()->view;
  }

  Application* app_ = nullptr;
  std::string mark_;  // what the main frame's messages begin with
  WebKitWebContext* context_ = nullptr;
  bool automation_ = false;
  int code_ = 0;
  std::vector<std::unique_ptr<Window>> windows_;
};

}  // namespace

std::unique_ptr<WindowHost> make_gtk_host() { return std::make_unique<GtkHost>(); }

}  // namespace sk::shell
