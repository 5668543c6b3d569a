/*
 * Embeds WebKitGTK pages in X11 windows that belong to another program, driven by messages made of
 * text fields. handle parses a message, finds the environment or view by its id and acts on it;
 * results and page events go back through the shared reply function. An environment holds a web
 * context and has to exist before a view can be created in it. A view pairs a GtkPlug with a web
 * view, and its signal handlers receive the raw View pointer, so they are disconnected before the
 * view goes away.
 */
#include "browser_views.hpp"

#include "native_ui/web_view/helper_protocol.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace webview_helper {

namespace {

// The HRESULTs the program expects: a parent that is no window, an unknown environment or a
// malformed request, and a failure inside the browser engine.
constexpr const char* kInvalidWindowHandle = "80070578";
constexpr const char* kInvalidArgument = "80070057";
constexpr const char* kFailure = "80004005";

// Accepts a decimal number that runs to the end of the text, so "12px" gives nothing. The limit of
// one million either way also rejects the extreme values strtol returns on overflow, and keeps the
// difference of two results within an int.
std::optional<int> parseInt(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < -1000000 || value > 1000000) return std::nullopt;
    return static_cast<int>(value);
}

bool isWebAddress(const char* address) {
    return address != nullptr &&
           (g_ascii_strncasecmp(address, "https://", 8) == 0 || g_ascii_strncasecmp(address, "http://", 7) == 0);
}

Display* xDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// Asks the X server about a window that may already be gone. Without the error trap, a bad window
// id would reach GDK's default X error handling, which ends the process.
bool windowExists(unsigned long window) {
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes;
    const Status found = XGetWindowAttributes(xDisplay(), window, &attributes);
    const int error = gdk_x11_display_error_trap_pop(display);
    return found != 0 && error == 0;
}

}  // namespace

// Owns one reference to the context. The destructor releases it without a null check, so
// createEnvironment must set the context straight after making the object.
struct BrowserViews::Environment {
    WebKitWebContext* context = nullptr;
    ~Environment() { g_object_unref(context); }
};

// One embedded page. Signal handlers keep this object's address, so it must stay in place on the
// heap; moving the unique_ptr that owns it is fine. It starts hidden at 1 x 1 until "bounds" and
// "visible" messages arrive.
struct BrowserViews::View {
    std::uint64_t id = 0;
    // Points at the reply function inside BrowserViews, so a view must not outlive its owner.
    const Reply* reply = nullptr;
    GTlsCertificate* trusted = nullptr;  // owned by BrowserViews
    GtkWidget* plug = nullptr;
    WebKitWebView* web = nullptr;
    int x = 0, y = 0, width = 1, height = 1;
    bool visible = false;
    bool contextMenus = true;
    bool loadFailed = false;

    // Handlers go first: gtk_widget_destroy emits "destroy", which would otherwise call
    // onPlugDestroyed on a view that is being destructed. The web view is a child of the plug and
    // is destroyed with it.
    ~View() {
        if (web != nullptr) g_signal_handlers_disconnect_by_data(web, this);
        if (plug != nullptr) {
            g_signal_handlers_disconnect_by_data(plug, this);
            gtk_widget_destroy(plug);
        }
    }

    void send(const std::vector<std::string>& fields) const { (*reply)(fields); }

    // The plug's own window is placed by its embedder; here that is us, on the program's behalf.
    void applyGeometry() {
        if (plug == nullptr) return;
        GdkWindow* window = gtk_widget_get_window(plug);
        if (window == nullptr) return;
        const Window xid = GDK_WINDOW_XID(window);
        // X rejects a zero width or height, and a negative one would turn huge in the cast; handle
        // keeps both at 1 or more.
        XMoveResizeWindow(xDisplay(), xid, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (visible) {
            // Mapping also raises, so a bounds change on a visible view brings it above its
            // sibling windows again.
            XMapRaised(xDisplay(), xid);
        } else {
            XUnmapWindow(xDisplay(), xid);
        }
        // Xlib buffers requests; flushing sends the change now instead of with some later request.
        XFlush(xDisplay());
    }
};

namespace {

using View = BrowserViews::View;

void onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (event == WEBKIT_LOAD_STARTED) view->loadFailed = false;
    // WebKit signals "finished" after a failed load too. The flag set by onLoadFailed keeps such a
    // load from being reported a second time as a success, and the next start clears it.
    if (event == WEBKIT_LOAD_FINISHED && !view->loadFailed) {
        // A load given up for another (a certificate accepted, then asked for again) ends without
        // an address; only the pages that arrived are reported.
        const char* uri = webkit_web_view_get_uri(web);
        if (uri != nullptr && *uri != '\0') view->send({"load", std::to_string(view->id), "finished", uri});
    }
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* view = static_cast<View*>(data);
    view->loadFailed = true;
    view->send({"load", std::to_string(view->id), "failed", uri != nullptr ? uri : "",
                error != nullptr ? error->message : "load failed"});
    // FALSE lets WebKit carry on with its own handling, which shows an error page.
    return FALSE;
}

// A certificate that the extra authorities vouch for is accepted for its host, then the page is
// asked for again; anything else fails as the engine decides.
gboolean onTlsErrors(WebKitWebView* web, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                     gpointer data) {
    auto* view = static_cast<View*>(data);
    // Without extra authorities there is nothing to check against, and FALSE leaves the failure to
    // WebKit, which then emits "load-failed".
    if (view->trusted == nullptr || uri == nullptr) return FALSE;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return FALSE;
    const char* host = g_uri_get_host(parsed);
    const int port = g_uri_get_port(parsed);
    GSocketConnectable* identity = g_network_address_new(host, port > 0 ? static_cast<guint16>(port) : 443);
    // Passing the identity makes the check cover the host name as well as the issuer and the
    // validity dates. A result of 0 means that no problem was found.
    const GTlsCertificateFlags problems = g_tls_certificate_verify(certificate, identity, view->trusted);
    g_object_unref(identity);
    const bool accepted = problems == 0;
    if (accepted) {
        // The exception must be in place before the address is loaded again, or the same error
        // would come back. It belongs to the web context, so other views of the same environment
        // share it.
        webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(web), certificate, host);
        webkit_web_view_load_uri(web, uri);
    }
    // The host text belongs to the parsed address, so this release has to follow its last use.
    g_uri_unref(parsed);
    return accepted ? TRUE : FALSE;
}

// Only web addresses are opened, also from links and scripts; a page's new window opens in
// place of the page. Nothing is downloaded: a response the view cannot show would otherwise be
// saved to the user's folders unasked.
gboolean onDecidePolicy(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // In this handler TRUE means the decision was made here, and FALSE leaves it to WebKit's
    // default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!isWebAddress(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The page's own view takes the address, and ignoring the request afterwards keeps a
        // second window from opening.
        webkit_web_view_load_uri(web, uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

// The program's window took the view's window with it (the plug is a child of it): GTK destroys
// the plug, and the view forgets it so that later messages find nothing to act on.
void onPlugDestroyed(GtkWidget*, gpointer data) {
    // Clearing both pointers keeps ~View from destroying the widgets again. The entry stays in
    // views_, so its id remains taken until a "close" message arrives.
    auto* view = static_cast<View*>(data);
    if (view->web != nullptr) g_signal_handlers_disconnect_by_data(view->web, view);
    view->plug = nullptr;
    view->web = nullptr;
}

// TRUE tells WebKit that the menu is dealt with, which suppresses it.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    return static_cast<View*>(data)->contextMenus ? FALSE : TRUE;
}

}  // namespace

BrowserViews::BrowserViews(Reply reply, std::string trustedAuthorities)
    : reply_(std::move(reply)), trustedAuthorities_(std::move(trustedAuthorities)) {}

BrowserViews::~BrowserViews() {
    // Views go first because they borrow trusted_ and run in the environments' contexts.
    views_.clear();
    environments_.clear();
    if (trusted_ != nullptr) g_object_unref(trusted_);
}

// An id that does not parse and an id that is unknown both give null.
BrowserViews::View* BrowserViews::findView(const std::string& idText) {
    const auto id = native_ui::webview_protocol::parseId(idText);
    if (!id) return nullptr;
    auto found = views_.find(*id);
    return found == views_.end() ? nullptr : found->second.get();
}

// Field 0 is the kind and field 1 the id. Messages with an unknown kind, a bad id or a wrong field
// count for a kind that checks it are dropped without an answer; a "controller" message with
// unreadable environment or parent ids does get a failure reply.
void BrowserViews::handle(const std::vector<std::string>& fields) {
    if (fields.size() < 2) return;
    const std::string& kind = fields[0];
    const auto id = native_ui::webview_protocol::parseId(fields[1]);
    if (!id) return;
    if (kind == "environment" && fields.size() == 3) {
        createEnvironment(*id, fields[2]);
    } else if (kind == "release-environment") {
        environments_.erase(*id);
    } else if (kind == "controller" && fields.size() == 4) {
        const auto environment = native_ui::webview_protocol::parseId(fields[2]);
        const auto parent = native_ui::webview_protocol::parseId(fields[3]);
        if (!environment || !parent) {
            reply_({"controller", fields[1], "failed", kInvalidArgument});
            return;
        }
        createView(*id, *environment, static_cast<unsigned long>(*parent));
    } else if (kind == "close") {
        // Handled ahead of the lookup below, which demands a live web view, so a view whose plug
        // is already gone can still be closed.
        closeView(*id);
    } else if (View* view = findView(fields[1]); view != nullptr && view->web != nullptr) {
        if (kind == "bounds" && fields.size() == 6) {
            const auto left = parseInt(fields[2]), top = parseInt(fields[3]);
            const auto right = parseInt(fields[4]), bottom = parseInt(fields[5]);
            // One unreadable edge drops the whole message, and the view keeps its previous
            // rectangle.
            if (!left || !top || !right || !bottom) return;
            view->x = *left;
            view->y = *top;
            // The message carries edges, not sizes: left 10, top 20, right 10, bottom 120 gives a
            // width of 0, raised to 1, and a height of 100.
            view->width = std::max(*right - *left, 1);
            view->height = std::max(*bottom - *top, 1);
            view->applyGeometry();
        } else if (kind == "visible" && fields.size() == 3) {
            view->visible = fields[2] == "1";
            view->applyGeometry();
        } else if (kind == "setting" && fields.size() == 4) {
            const bool on = fields[3] == "1";
            WebKitSettings* settings = webkit_web_view_get_settings(view->web);
            if (fields[2] == "devtools") webkit_settings_set_enable_developer_extras(settings, on);
            if (fields[2] == "context-menus") view->contextMenus = on;
            // WebKitGTK shows no status bar of its own, so "status-bar" has nothing to switch.
        } else if (kind == "navigate" && fields.size() == 3) {
            if (isWebAddress(fields[2].c_str())) webkit_web_view_load_uri(view->web, fields[2].c_str());
        }
    }
}

void BrowserViews::createEnvironment(std::uint64_t id, const std::string& folder) {
    // A repeated id is refused and the existing environment stays as it was.
    if (environments_.count(id) != 0) {
        reply_({"environment", std::to_string(id), "failed", kInvalidArgument});
        return;
    }
    WebKitWebsiteDataManager* manager = nullptr;
    if (folder.empty()) {
        // With no directories named, WebKit uses its default locations.
        manager = webkit_website_data_manager_new(nullptr);
    } else {
        gchar* data = g_build_filename(folder.c_str(), "data", nullptr);
        gchar* cache = g_build_filename(folder.c_str(), "cache", nullptr);
        // Existing folders count as success; new ones are open to the owner alone. Both paths are
        // freed on either way out.
        if (g_mkdir_with_parents(data, 0700) != 0 || g_mkdir_with_parents(cache, 0700) != 0) {
            g_free(data);
            g_free(cache);
            reply_({"environment", std::to_string(id), "failed", kFailure});
            return;
        }
        manager = webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
        g_free(data);
        g_free(cache);
    }
    auto environment = std::make_unique<Environment>();
    environment->context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, so the local one can go.
    g_object_unref(manager);
    // Downloads a page starts on its own (a link's download attribute) are cancelled as well.
    g_signal_connect(environment->context, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
    environments_.emplace(id, std::move(environment));
    reply_({"environment", std::to_string(id), "ok"});
}

void BrowserViews::createView(std::uint64_t id, std::uint64_t environmentId, unsigned long parent) {
    auto environment = environments_.find(environmentId);
    // All checks come before any widget is made, so a refused request leaves nothing to undo.
    if (environment == environments_.end() || views_.count(id) != 0) {
        reply_({"controller", std::to_string(id), "failed", kInvalidArgument});
        return;
    }
    if (!windowExists(parent)) {
        reply_({"controller", std::to_string(id), "failed", kInvalidWindowHandle});
        return;
    }
    // The authorities file is read when the first view needs it and then shared. If reading fails,
    // trusted_ stays null: this view works without the extra authorities and the next one tries
    // again.
    if (trusted_ == nullptr && !trustedAuthorities_.empty()) {
        trusted_ = g_tls_certificate_new_from_file(trustedAuthorities_.c_str(), nullptr);
    }
    auto view = std::make_unique<View>();
    view->id = id;
    view->reply = &reply_;
    view->trusted = trusted_;
    view->plug = gtk_plug_new(static_cast<Window>(parent));
    view->web = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(environment->second->context));
    WebKitSettings* settings = webkit_web_view_get_settings(view->web);
    // Drawn by the processor: the view lives in another program's window, where a GL surface of
    // ours is not guaranteed (a virtual display, a remote session).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The raw pointer stays valid after the view moves into the map below, since only ownership
    // moves.
    g_signal_connect(view->web, "load-changed", G_CALLBACK(onLoadChanged), view.get());
    g_signal_connect(view->web, "load-failed", G_CALLBACK(onLoadFailed), view.get());
    g_signal_connect(view->web, "load-failed-with-tls-errors", G_CALLBACK(onTlsErrors), view.get());
    g_signal_connect(view->web, "decide-policy", G_CALLBACK(onDecidePolicy), view.get());
    g_signal_connect(view->web, "context-menu", G_CALLBACK(onContextMenu), view.get());
    g_signal_connect(view->plug, "destroy", G_CALLBACK(onPlugDestroyed), view.get());
    gtk_container_add(GTK_CONTAINER(view->plug), GTK_WIDGET(view->web));
    // Showing the plug realizes it, which creates the window that applyGeometry needs.
    gtk_widget_show_all(view->plug);
    if (gtk_widget_get_window(view->plug) == nullptr) {
        reply_({"controller", std::to_string(id), "failed", kFailure});
        // Leaving here destroys the local view, and its destructor takes down the plug and the web
        // view.
        return;
    }
    // show_all has just mapped the plug; as visible is still false, this unmaps it until the
    // program asks for it.
    view->applyGeometry();
    views_.emplace(id, std::move(view));
    reply_({"controller", std::to_string(id), "ok"});
}

// Erasing runs ~View, which removes the widgets; an unknown id changes nothing.
void BrowserViews::closeView(std::uint64_t id) { views_.erase(id); }

}  // namespace webview_helper
