#pragma once
// The helper's browsers: environments (a web context with its own data folder) and views (a
// WebKit view in a GtkPlug whose X11 window is a child of the program's window). Every answer
// and page event goes out through the `Reply` the helper gives. GTK main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GTlsCertificate GTlsCertificate;

namespace webview_helper {

using Reply = std::function<void(const std::vector<std::string>& fields)>;

class BrowserViews {
public:
    // `trustedAuthorities`: a PEM file of authorities trusted besides the system's; empty for none.
    BrowserViews(Reply reply, std::string trustedAuthorities);
    ~BrowserViews();

    // Handles one message of the program (see helper_protocol.hpp); unknown ones are ignored.
    void handle(const std::vector<std::string>& fields);

    struct Environment;
    struct View;

private:
    void createEnvironment(std::uint64_t id, const std::string& folder);
    void createView(std::uint64_t id, std::uint64_t environmentId, unsigned long parent);
    void closeView(std::uint64_t id);
    View* findView(const std::string& idText);

    Reply reply_;
    std::string trustedAuthorities_;
    GTlsCertificate* trusted_ = nullptr;  // read on first use
    std::map<std::uint64_t, std::unique_ptr<Environment>> environments_;
    std::map<std::uint64_t, std::unique_ptr<View>> views_;
};

}  // namespace webview_helper
