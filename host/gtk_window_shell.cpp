// The Linux window shell: a GTK 3 window holding a WebKitGTK 4.1 web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_scheme.hpp"
#include "carried_files.hpp"
#include "crash_counter.hpp"
#include "host_bridge.hpp"
#include "kavori/common/folders.hpp"
#include "second_launch.hpp"
#include "single_instance.hpp"
#include "window_shell.hpp"
#include "worker_pool.hpp"

namespace kavori {

namespace {

// Owns one GObject reference.
template <typename T>
struct GObjectRef {
  // Adopts a reference without adding one, and releases it once on destruction; copying is deleted
  // so it can never be released twice.
  T* ptr = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* adopted) : ptr(adopted) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (ptr) g_object_unref(ptr);
  }
  // Borrows the pointer; ownership stays here.
  T* get() const { return ptr; }
};

// Size of the worker pool that runs bridge commands off the main thread.
constexpr std::size_t kCommandThreads = 4;
// A crashed web process is replaced by a fresh page this many times in a row; one more crash
// shows the crash page instead of looping on a page that keeps crashing.
constexpr int kMaxReloadsAfterCrash = 3;
// Crashes further apart than this are not "in a row".
constexpr auto kQuietPeriod = std::chrono::minutes(2);

// Shown after repeated crashes; its button starts the application page again.
constexpr const char* kCrashPage = R"HTML(<!DOCTYPE html>
<html lang="fr"><head><meta charset="utf-8"><title>KAVORI Morvane Pro</title>
<style>
  body { font-family: system-ui, sans-serif; background: #f4f6fb; color: #1b2333; margin: 0;
         display: flex; min-height: 100vh; align-items: center; justify-content: center; }
  main { max-width: 34rem; margin: 1.5rem; padding: 2rem; background: #fff; border-radius: 12px;
         box-shadow: 0 2px 12px rgba(0,0,0,.12); }
  h1 { font-size: 1.35rem; margin: 0 0 .75rem; color: #1d3f91; }
  p { line-height: 1.5; }
  a { display: inline-block; margin-top: .5rem; padding: .7rem 1.4rem; border-radius: 8px;
      background: #1d3f91; color: #fff; text-decoration: none; font-weight: 600; }
  a:focus-visible { outline: 3px solid #f0a500; outline-offset: 2px; }
  @media (prefers-color-scheme: dark) {
    body { background: #141417; color: #f2f3f5; }
    main { background: #1e1e22; box-shadow: none; border: 1px solid #2e2e34; }
    h1 { color: #93b4ff; }
  }
</style></head>
<body><main>
  <h1>L'affichage de l'application s'est arrêté</h1>
  <p>Le moteur d'affichage s'est interrompu plusieurs fois de suite. Vos données enregistrées
     sont conservées sur cet ordinateur.</p>
  <p>Si le problème persiste, fermez puis rouvrez KAVORI Morvane Pro.</p>
  <a id="relancer" href="kavori://app/index.html" autofocus>Relancer</a>
</main></body></html>)HTML";

// A command's answer travelling from a worker thread back to the main thread.
struct PendingReply {
  // Created in on_script_message, filled by a worker, and freed by free_reply as the destroy
  // function of its idle source, which releases both references after deliver_reply has run.
  WebKitScriptMessageReply* reply;  // one reference held
  JSCContext* js;                   // one reference held
  std::string text;
};

gboolean deliver_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  // The answer becomes a JavaScript string in the page's own context, on the main thread where the
  // WebKit objects are used.
  GObjectRef<JSCValue> value(jsc_value_new_string(pending->js, pending->text.c_str()));
  webkit_script_message_reply_return_value(pending->reply, value.get());
  // Runs once; GLib then calls free_reply.
  return G_SOURCE_REMOVE;
}

void free_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js);
  delete pending;
}

// Runs a dialog to its answer and takes it off the screen at once (no main loop runs yet).
gint run_dialog(GtkWidget* dialog) {
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return response;
}

// Buttons are labelled here: GTK's own follow the system's language, which may not be French.
HungChoice ask_about_hung_window() {
  // Positive ids of our own. Any other response, such as closing the dialog by its window button,
  // falls to give_up.
  constexpr gint kWait = 1;
  constexpr gint kClose = 2;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", kHungWindowText);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kHungWindowDetail);
  gtk_dialog_add_button(GTK_DIALOG(dialog), (std::string("_") + kWaitLabel).c_str(), kWait);
  gtk_dialog_add_button(GTK_DIALOG(dialog), (std::string("_") + kCloseHolderLabel).c_str(), kClose);
  // Pressing Enter chooses to wait.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kWait);
  gtk_window_set_title(GTK_WINDOW(dialog), kHungWindowTitle);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  switch (run_dialog(dialog)) {
    case kWait:
      return HungChoice::wait;
    case kClose:
      return HungChoice::close_holder;
    default:
      return HungChoice::give_up;
  }
}

void show_notice(const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Fermer", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), "KAVORI Morvane Pro");
  run_dialog(dialog);
}

class GtkWindowShell final : public WindowShell {
 public:
  // The dispatcher is held by reference, so it must outlive the shell and every command still
  // running on the workers.
  GtkWindowShell(ShellContext context, const CommandDispatcher& dispatcher)
      : context_(std::move(context)), dispatcher_(dispatcher) {}

  // Returns text only when the display cannot be opened. Otherwise it returns nullopt, whether
  // after the window closes or when another copy takes over this launch.
  std::optional<std::string> run() override {
    // Names the program for the desktop (window class, task switcher) before GTK starts.
    g_set_prgname("kavori");
    g_set_application_name(context_.title.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
      return std::string("impossible d'ouvrir l'affichage graphique (DISPLAY)");
    }
    // The request comes on the instance's thread; the window is brought forward on this one,
    // and only then is the asker answered.
    const SingleInstance::PresentRequest on_present = [this](std::function<void()> presented) {
      {
        // Callbacks arrive from the instance's thread and are drained on the main thread, hence
        // the lock.
        const std::lock_guard lock(present_mutex_);
        presented_.push_back(std::move(presented));
      }
      // The shell is the idle source's data, so g_idle_remove_by_data(this) can cancel requests
      // not yet run.
      g_idle_add(&on_present_request, this);
    };
    instance_ = SingleInstance::acquire(context_.data_folder, on_present);
    if (!instance_) {
      // No instance could be acquired directly; the second-launch steps may ask the user through
      // the dialogs above.
      instance_ = settle_second_launch(second_launch_steps(context_.data_folder, on_present,
                                                           &ask_about_hung_window, &show_notice));
      // This launch ends without a window.
      if (!instance_) return std::nullopt;
    }
    if (context_.on_instance_acquired) context_.on_instance_acquired();
    // Failing to listen only costs the ability to be called by later launches, so it is logged and
    // startup goes on.
    if (!instance_->listening()) {
      std::cerr << "KAVORI Morvane Pro : une seconde ouverture ne pourra pas appeler cette "
                   "fenêtre ("
                << instance_->listen_failure() << ")\n";
    }
    workers_ = std::make_unique<WorkerPool>(kCommandThreads);

    // Web storage and cache go to the context's folders, so page data persists between runs.
    GObjectRef<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", context_.data_folder.c_str(), "base-cache-directory",
        context_.cache_folder.c_str(), nullptr));
    GObjectRef<WebKitWebContext> web_context(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
    const std::string scheme(kAppScheme);
    // Every request for the app scheme is answered synchronously by on_scheme_request.
    webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), &on_scheme_request,
                                           nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context.get());
    // Pages from the scheme count as secure contexts and take part in CORS checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // Automation is enabled only when the context asks for it.
    if (context_.allow_automation) {
      webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
      g_signal_connect(web_context.get(), "automation-started", G_CALLBACK(&on_automation_started),
                       this);
    }

    GObjectRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // The bridge script is injected into the top frame only, for pages under the app origin,
    // before the page's own scripts run.
    const std::string allow = std::string(kAppOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    const std::string script_source(bridge_user_script());
    WebKitUserScript* script =
        webkit_user_script_new(script_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    // The content manager keeps its own reference to the script.
    webkit_user_script_unref(script);
    const std::string handler(kBridgeHandlerName);
    // A detailed signal name, so only messages sent to this handler reach on_script_message.
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(&on_script_message), this);
    // Registering "with reply" gives each message a reply object that must be answered exactly
    // once.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), handler.c_str(), nullptr);

    GObjectRef<WebKitSettings> settings(webkit_settings_new());
    // No inspector, no windows opened by script, no swipe navigation.
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                         "user-content-manager", content.get(), "settings",
                                         settings.get(), "is-controlled-by-automation",
                                         context_.allow_automation ? TRUE : FALSE, nullptr));
    // Every handler receives `this`, so the shell must outlive the view; the view is destroyed
    // with the window before gtk_main returns.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    g_signal_connect(view_, "close", G_CALLBACK(&on_view_close), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&on_context_menu), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, context_.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), context_.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window_), context_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), context_.width, context_.height);
    GdkGeometry hints{};
    hints.min_width = context_.min_width;
    hints.min_height = context_.min_height;
    // Only the minimum size is constrained; the default size comes from the context.
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    set_window_icon(GTK_WINDOW(window_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Destroying the window ends the main loop.
    g_signal_connect(window_, "destroy", G_CALLBACK(&on_window_destroy), this);

    webkit_web_view_load_uri(view_, context_.start_url.c_str());
    gtk_widget_show_all(window_);
    // Blocks until on_window_destroy calls gtk_main_quit.
    gtk_main();
    // No request after this one, and none of those already handed over runs on a shell that
    // is going away.
    instance_.reset();
    // Each call removes one source and returns TRUE while one was found, so the loop clears every
    // present request still queued.
    while (g_idle_remove_by_data(this)) {
    }

    // Let commands still running finish before the dispatcher goes away.
    workers_.reset();
    return std::nullopt;
  }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const auto answer = respond_to_app_request(webkit_uri_scheme_request_get_uri(request));
    // The body is copied into GBytes; the stream holds its own reference, so ours is dropped at
    // once.
    auto* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          answer.reason.c_str());
    // The content type goes into the header map: once headers are set, WebKit ignores the
    // separate content-type setter (and would then refuse style sheets).
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers are appended, so repeated names are all kept.
    for (const auto& [name, value] : answer.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkWindowShell*>(data);
    // Only the app's own pages may call the host, whatever got into the view.
    const char* uri = webkit_web_view_get_uri(self->view_);
    // The check uses the view's current address and accepts only string messages; a refused call
    // still answers, with an error.
    if (!uri || !is_app_url(uri) || !jsc_value_is_string(message)) {
      webkit_script_message_reply_return_error_message(reply, "Appel hôte refusé");
      return TRUE;
    }
    // The copy returned by JSC is turned into a std::string and freed right away.
    gchar* text = jsc_value_to_string(message);
    // References to the reply and its context keep both alive until the main thread answers.
    // Returning TRUE tells WebKit the reply will come later.
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))),
                                     {}};
    std::string request(text);
    g_free(text);
    // Only the text of the answer is produced on the worker; no GTK, WebKit or JSC object is
    // touched there.
    self->workers_->post([self, pending, request = std::move(request)]() mutable {
      pending->text = handle_bridge_message(self->dispatcher_, request);
      // Queued back to the main thread; free_reply runs after deliver_reply, whatever happens.
      g_idle_add_full(G_PRIORITY_DEFAULT, &deliver_reply, pending, &free_reply);
    });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        // A request without an address is judged as an empty string.
        if (decide_navigation(uri ? uri : "", new_window) == NavigationVerdict::Refuse) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        // FALSE leaves WebKit's default handling in place.
        return FALSE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(
            webkit_response_policy_decision_get_request(response_decision));
        // Only the main frame's main resource is checked, so a navigation that ends, after
        // redirects, outside the app is stopped; subresources pass.
        if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision) &&
            !is_app_url(uri ? uri : "")) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      }
      default:
        return FALSE;
    }
  }

  // Decodes an embedded image. It returns a new reference owned by the caller, or null if the file
  // is missing or cannot be decoded.
  static GdkPixbuf* carried_pixbuf(const char* name) {
    auto icon = find_carried_file(name);
    if (!icon) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written = gdk_pixbuf_loader_write(
        loader, reinterpret_cast<const guchar*>(icon->bytes.data()), icon->bytes.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns its pixbuf, so a reference is taken before the loader is released.
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
  }

  // The product icon at both carried sizes; the desktop picks the one it needs.
  static void set_window_icon(GtkWindow* window) {
    GList* icons = nullptr;
    for (const char* name : {"icon-256.png", "icon-512.png"}) {
      // A size that cannot be loaded is simply left out.
      if (GdkPixbuf* pixbuf = carried_pixbuf(name)) icons = g_list_append(icons, pixbuf);
    }
    if (icons == nullptr) return;
    gtk_window_set_icon_list(window, icons);
    // Also set as the default for windows that set no icon of their own.
    gtk_window_set_default_icon_list(icons);
    // GTK keeps its own references to the icons, so the list and ours are released.
    g_list_free_full(icons, g_object_unref);
  }

  // A crashed web process leaves a blank window: start the UI again (its data is in IndexedDB,
  // not in the dead process), a few times in a row at most; then a page in French says what
  // happened and offers to start again. A quiet period clears the count.
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkWindowShell*>(data);
    // A process ended through the API is not a crash and is not counted.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    if (self->crashes_.reload_after_crash(CrashCounter::Clock::now())) {
      std::cerr << "Le moteur d'affichage s'est arrêté : la page est rechargée.\n";
      webkit_web_view_load_uri(view, self->context_.start_url.c_str());
      return;
    }
    std::cerr << "Le moteur d'affichage s'est arrêté plusieurs fois de suite : la page "
                 "« Relancer » est affichée.\n";
    const std::string base = std::string(kAppOrigin) + "/relancer";
    // The page gets an address under the app origin; its link loads the start page again.
    webkit_web_view_load_alternate_html(view, kCrashPage, base.c_str(), nullptr);
  }

  // Each page shown, in the program's log: with the crash lines above, what happened to the
  // window can be followed after the fact.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // Only finished loads are logged, once per page.
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    std::cerr << "Page affichée : " << (uri ? uri : "") << "\n";
  }

  // The web view's own menu: copy, paste and the other editing entries stay; entries that
  // navigate (a reload would drop a form being typed) or open windows go.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr;) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      // The next node is read before the entry is removed from the list it belongs to.
      item = item->next;
      if (!is_editing_action(webkit_context_menu_item_get_stock_action(entry))) {
        webkit_context_menu_remove(menu, entry);
      }
    }
    // An empty menu is not shown at all.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  static bool is_editing_action(WebKitContextMenuAction action) {
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
        return true;
      default:
        return false;
    }
  }

  // A later start of the program asks for this window.
  static gboolean on_present_request(gpointer data) {
    // Callbacks are swapped out under the lock and run without it, so one idle call answers every
    // request queued so far while the instance thread can keep queuing.
    auto* self = static_cast<GtkWindowShell*>(data);
    std::vector<std::function<void()>> presented;
    {
      const std::lock_guard lock(self->present_mutex_);
      presented.swap(self->presented_);
    }
    // After the window is destroyed, the askers are still answered, but nothing is presented.
    if (self->window_) gtk_window_present(GTK_WINDOW(self->window_));
    for (const auto& answer : presented) answer();
    return G_SOURCE_REMOVE;
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkWindowShell*>(data);
    // A close requested by the page destroys the window, which ends the main loop through
    // on_window_destroy.
    if (self->window_) gtk_widget_destroy(self->window_);
  }

  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowShell*>(data);
    // Cleared so later present requests and page closes skip the destroyed window.
    self->window_ = nullptr;
    gtk_main_quit();
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "KAVORI Morvane Pro");
    webkit_application_info_set_version(info, 1, 0, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // An automation session drives the existing view instead of creating a new one.
    g_signal_connect(session, "create-web-view", G_CALLBACK(&on_automation_create_view), data);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkWindowShell*>(data)->view_;
  }

  ShellContext context_;
  // A reference only: see the constructor.
  const CommandDispatcher& dispatcher_;
  std::unique_ptr<WorkerPool> workers_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  GtkWidget* window_ = nullptr;
  std::unique_ptr<SingleInstance> instance_;
  // Requests of later starts waiting for this thread.
  std::mutex present_mutex_;
  // Filled on the instance's thread and drained on the main thread, both under present_mutex_.
  std::vector<std::function<void()>> presented_;
  // Counts crashes in a row for on_web_process_terminated.
  CrashCounter crashes_{kMaxReloadsAfterCrash, kQuietPeriod};
};

}  // namespace

ShellStorage shell_storage() {
  // The web view's storage and cache, under the XDG data and cache homes.
  return {xdg_data_home() / "kavori" / kApplicationId / "webview",
          xdg_cache_home() / "kavori" / kApplicationId / "webview"};
}

std::unique_ptr<WindowShell> make_window_shell(ShellContext context,
                                               const CommandDispatcher& dispatcher) {
  // The shell does nothing until run() is called.
  return std::make_unique<GtkWindowShell>(std::move(context), dispatcher);
}

void show_start_failure(const std::string& text) {
  g_set_prgname("kavori");
  // Usable before any shell exists; without a display, nothing is shown.
  if (!gtk_init_check(nullptr, nullptr)) return;
  // The button is labelled here: GTK's own "Close" follows the system's language, which may
  // not be French.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Fermer", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), "KAVORI Morvane Pro");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "Vérifiez que ce dossier existe et que votre compte peut y écrire, puis rouvrez "
      "l'application.");
  // Blocks until the dialog is answered or closed.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace kavori
