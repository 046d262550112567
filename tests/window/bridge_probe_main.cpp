// quelvorin-bridge-probe: the desktop program around the probe page (tests/window/bridge_probe), with two
// things a test needs that the program itself never offers:
//   - the open-file dialog answers with the workbook named by QV_PROBE_WORKBOOK (cancelled when unset);
//   - the page may ask, through the script message handler "probe", that a page of another origin
//     (http://127.0.0.1:9, shown in a second view of the same web context) fetch an address; that page's
//     outcome comes back to the probe page as window.probeOtherOrigin(outcome).
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "platform/json.h"
#include "shell/program.h"

namespace {

class ProbeWindow : public qv::shell::Window {
 public:
  using Window::Window;
  ~ProbeWindow() override {
    if (other_ != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(other_));
      g_object_unref(other_);
    }
  }

  std::string OpenFileDialog(const qv::DialogOptions&) override {
    const char* workbook = std::getenv("QV_PROBE_WORKBOOK");
    return workbook != nullptr ? workbook : "";
  }

 protected:
  void ViewBuilt(WebKitWebView* view) override {
    view_ = view;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(content, "script-message-received::probe", G_CALLBACK(FetchFromOtherOrigin), this);
    webkit_user_content_manager_register_script_message_handler(content, "probe");
  }

 private:
  static void FetchFromOtherOrigin(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<ProbeWindow*>(data);
    char* address = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    // Related: the same web context, so the app's scheme and its answers are reachable from there.
    if (self->other_ == nullptr) {
      self->other_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", self->view_, nullptr));
      g_object_ref_sink(self->other_);
      g_signal_connect(self->other_, "notify::title", G_CALLBACK(OtherTitleChanged), self);
    }
    const std::string page =
        "<!doctype html><title>fetching</title><script>fetch(" + qv::Json(std::string(address)).dump() +
        ").then((r) => r.text()).then((t) => { document.title = 'fetched ' + t.length; },"
        " (e) => { document.title = 'refused: ' + e; });</script>";
    g_free(address);
    webkit_web_view_load_html(self->other_, page.c_str(), "http://127.0.0.1:9/");
  }

  static void OtherTitleChanged(WebKitWebView* other, GParamSpec*, gpointer data) {
    auto* self = static_cast<ProbeWindow*>(data);
    const char* title = webkit_web_view_get_title(other);
    if (title == nullptr || std::string_view(title) == "fetching" || std::string_view(title).empty()) return;
    const std::string script = "window.probeOtherOrigin(" + qv::Json(std::string(title)).dump() + ");";
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  WebKitWebView* view_ = nullptr;
  WebKitWebView* other_ = nullptr;
};

}  // namespace

int main() {
  return qv::shell::RunDesktopProgram([](qv::App& app, qv::BridgeDispatcher dispatch) {
    return std::make_unique<ProbeWindow>(app, std::move(dispatch));
  });
}
