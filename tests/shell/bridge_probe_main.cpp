// quelvorin-bridge-probe: the desktop program around the probe page (tests/shell/bridge_probe), with two
// things a test needs that the program itself never offers:
//   - the open-file dialog answers with the workbook named by QV_PROBE_WORKBOOK (cancelled when unset);
//   - the page may ask, through the script message handler "probe", that a page of another origin
//     (http://127.0.0.1:9, shown in a second view of the same web process) fetch an address
//     ({"fetch": address}), or that the program hand that page an answer through the page module
//     ({"handOver": text}); the outcome comes back to the probe page as window.probeOtherOrigin(outcome);
//   - the page may also ask that the program hand the probe page itself a text through the page module
//     ({"handOverHere": text}), for the module's reply to a text it cannot take, which comes back the same way,
//     or lists of rows in parts ({"partsHere": {"parts": [text, ...], "claim": [parts, rows]}}), for the
//     module's reply to the end of those parts;
//   - with QV_PROBE_WITHOUT_PAGE_MODULE set, the page module is not loaded, so large answers take the
//     one-time address.
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/huge_page_heap.h"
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
  void ViewBuilt(WebKitWebView* view, qv::shell::AnswerCourier& courier) override {
    view_ = view;
    courier_ = &courier;
    courier.ListenToHandOvers(
        [this](WebKitWebView* to, int64_t, std::string_view outcome) { AnswerHandedOver(to, outcome); });
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(content, "script-message-received::probe", G_CALLBACK(AskOtherOrigin), this);
    webkit_user_content_manager_register_script_message_handler(content, "probe");
  }

  std::string PageModuleFolder() const override {
    return std::getenv("QV_PROBE_WITHOUT_PAGE_MODULE") != nullptr ? "" : Window::PageModuleFolder();
  }

 private:
  enum class Asked { kNothing, kFetch, kHandOver, kHandOverHere };

  // The module's reply to an answer the probe handed over.
  void AnswerHandedOver(WebKitWebView* view, std::string_view outcome) {
    if (view == view_ && asked_ == Asked::kHandOverHere) {
      asked_ = Asked::kNothing;
      return Tell(std::string(outcome));
    }
    if (view != other_) return;
    // The other page's receiver names what it got in its title, before the module replies.
    const char* title = webkit_web_view_get_title(other_);
    const bool untouched = title != nullptr && std::string_view(title) == "ready";
    Tell(std::string(outcome) + "; " + (untouched ? "the page has nothing" : "the page got " + std::string(title)));
  }

  static void AskOtherOrigin(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<ProbeWindow*>(data);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    const qv::Json request = qv::Json::parse(text, nullptr, false);
    g_free(text);
    if (request.contains("partsHere") && request["partsHere"].is_object()) {
      // {"partsHere": {"parts": [text, ...], "claim": [parts, rows]}}: the rows handed over in parts.
      const qv::Json& asked = request["partsHere"];
      std::vector<std::string> texts;
      for (const qv::Json& text : asked.value("parts", qv::Json::array())) texts.push_back(text.get<std::string>());
      const qv::Json claim = asked.value("claim", qv::Json::array({0, 0}));
      self->asked_ = Asked::kHandOverHere;
      return self->courier_->HandOverInParts(self->view_, 0, texts, claim[0].get<size_t>(), claim[1].get<size_t>(),
                                   qv::JsonBuffer("[]"));
    }
    if (request.contains("handOverHere") && request["handOverHere"].is_string()) {
      self->asked_ = Asked::kHandOverHere;
      // No call waits for id 0: whatever the page is handed, only the module's reply matters.
      return self->courier_->HandOver(self->view_, 0, qv::JsonBuffer(request["handOverHere"].get<std::string>()));
    }
    // Related: the same web process and context, so the app's scheme, its answers and the page module
    // are all there.
    if (self->other_ == nullptr) {
      self->other_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", self->view_, nullptr));
      g_object_ref_sink(self->other_);
      g_signal_connect(self->other_, "notify::title", G_CALLBACK(OtherTitleChanged), self);
    }
    std::string page;
    if (request.contains("fetch") && request["fetch"].is_string()) {
      self->asked_ = Asked::kFetch;
      page = "<!doctype html><title>fetching</title><script>fetch(" + request["fetch"].dump() +
             ").then((r) => r.text()).then((t) => { document.title = 'fetched ' + t.length; },"
             " (e) => { document.title = 'refused: ' + e; });</script>";
    } else if (request.contains("handOver") && request["handOver"].is_string()) {
      self->asked_ = Asked::kHandOver;
      self->hand_over_ = request["handOver"].get<std::string>();
      page = "<!doctype html><title>loading</title><script>window.__quelvorin = { settleValue(id, value) {"
             " document.title = 'got ' + JSON.stringify(value); } }; document.title = 'ready';</script>";
    } else {
      return self->Tell("unknown request");
    }
    webkit_web_view_load_html(self->other_, page.c_str(), "http://127.0.0.1:9/");
  }

  static void OtherTitleChanged(WebKitWebView* other, GParamSpec*, gpointer data) {
    auto* self = static_cast<ProbeWindow*>(data);
    const char* title = webkit_web_view_get_title(other);
    if (title == nullptr) return;
    const std::string_view now(title);
    if (self->asked_ == Asked::kFetch && !now.empty() && now != "fetching") {
      self->asked_ = Asked::kNothing;
      self->Tell(title);
    } else if (self->asked_ == Asked::kHandOver && now == "ready") {
      self->asked_ = Asked::kNothing;
      self->courier_->HandOver(other, 1, qv::JsonBuffer(self->hand_over_));
    }
  }

  void Tell(const std::string& outcome) {
    const std::string script = "window.probeOtherOrigin(" + qv::Json(outcome).dump() + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  WebKitWebView* view_ = nullptr;
  qv::shell::AnswerCourier* courier_ = nullptr;
  WebKitWebView* other_ = nullptr;
  Asked asked_ = Asked::kNothing;
  std::string hand_over_;
};

}  // namespace

int main(int, char** argv) {
  qv::RestartWithHugePageHeap(argv);  // as the program does, so the probe times what the program does
  return qv::shell::RunDesktopProgram([](qv::App& app, qv::BridgeEntry entry) {
    return std::make_unique<ProbeWindow>(app, std::move(entry));
  });
}
