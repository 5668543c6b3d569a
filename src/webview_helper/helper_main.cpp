// zemb-webview-helper --pipe <descriptor> [--trust <authorities.pem>]
//
// The program's browser on this desktop: reads the program's messages from the pipe it was
// given, one per line, answers on the same pipe and ends when the program closes its end.
#include "browser_views.hpp"
#include "native_ui/web_view/helper_protocol.hpp"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

namespace protocol = native_ui::webview_protocol;

struct Helper {
    int pipe = -1;
    std::string inbox;
    std::unique_ptr<webview_helper::BrowserViews> views;
};

void quit() {
    if (gtk_main_level() > 0) gtk_main_quit();
}

// Answers are a few bytes at a time; a program that stopped reading is a program that is gone.
void writeLine(int pipe, const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::send(pipe, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            quit();
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

gboolean onPipe(GIOChannel*, GIOCondition, gpointer data) {
    auto* helper = static_cast<Helper*>(data);
    char buffer[4096];
    const ssize_t got = ::recv(helper->pipe, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return TRUE;
    if (got <= 0) {
        quit();
        return FALSE;
    }
    helper->inbox.append(buffer, static_cast<std::size_t>(got));
    const auto lines = protocol::takeBoundedLines(helper->inbox);
    if (!lines) {
        std::fprintf(stderr, "zemb-webview-helper: a message longer than %zu bytes; ending\n", protocol::kMaxLineBytes);
        quit();
        return FALSE;
    }
    for (const std::string& line : *lines) {
        helper->views->handle(protocol::decodeLine(line));
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    Helper helper;
    std::string trusted;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pipe") == 0) helper.pipe = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--trust") == 0) trusted = argv[i + 1];
    }
    if (helper.pipe < 0 || ::fcntl(helper.pipe, F_GETFD) < 0) {
        std::fprintf(stderr, "usage: zemb-webview-helper --pipe <descriptor> [--trust <authorities.pem>]\n");
        return 2;
    }
    // The browser engine's own processes must not hold the program's pipe open.
    ::fcntl(helper.pipe, F_SETFD, FD_CLOEXEC);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "zemb-webview-helper: no display\n");
        return 1;
    }
    // The views live in the program's windows, which may go at any moment; the X errors that
    // follow concern only those views, so they are ignored instead of ending the helper.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    helper.views = std::make_unique<webview_helper::BrowserViews>(
        [&helper](const std::vector<std::string>& fields) { writeLine(helper.pipe, protocol::encodeLine(fields)); },
        trusted);
    GIOChannel* channel = g_io_channel_unix_new(helper.pipe);
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onPipe, &helper);
    g_io_channel_unref(channel);
    gtk_main();
    helper.views.reset();
    ::close(helper.pipe);
    return 0;
}
