#include "shell/handover/answer_courier.h"

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/log.h"
#include "shell/app_scheme.h"
#include "shell/handover/page_protocol.h"
#include "shell/handover/row_list_packing.h"
#include "shell/handover/row_parts.h"
#include "shell/main_thread.h"
#include "shell/page_scripts.h"

namespace qv::shell {

namespace {

struct Mapping {
  void* at;
  size_t size;
};

void Unmap(gpointer data) {
  auto* mapping = static_cast<Mapping*>(data);
  munmap(mapping->at, mapping->size);
  delete mapping;
}

// The contents of the file `fd` as bytes that unmap themselves; nullptr when they cannot be mapped.
GBytes* MappedBytes(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size <= 0) return nullptr;
  const auto size = static_cast<size_t>(status.st_size);
  void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (at == MAP_FAILED) return nullptr;
  return g_bytes_new_with_free_func(at, size, Unmap, new Mapping{at, size});
}

GBytes* OwnedBytes(JsonBuffer text) {
  size_t size = 0;
  char* bytes = text.Release(size);
  return g_bytes_new_with_free_func(bytes, size, std::free, bytes);
}

}  // namespace

bool IsAnswerPath(std::string_view path) { return path.starts_with(kAnswerPath); }

// A large answer made ready for the page module on the call's worker.
struct AnswerCourier::LargeAnswer {
  int fd = -1;  // the sealed file; -1 for none (also when there was no large answer)
  bool packed = false;
  // The text as written, which the page fetches instead if the module cannot take the file: kept for a
  // packed list of rows (the file holds the packed form) and when no file could be made.
  JsonBuffer text;

  LargeAnswer() = default;
  LargeAnswer(LargeAnswer&& other) noexcept
      : fd(std::exchange(other.fd, -1)), packed(other.packed), text(std::move(other.text)) {}
  LargeAnswer& operator=(LargeAnswer&&) = delete;
  LargeAnswer(const LargeAnswer&) = delete;
  ~LargeAnswer() {
    if (fd >= 0) close(fd);
  }
  bool empty() const { return fd < 0 && text.empty(); }
};

// One answer handed to the page module, until the module says what became of it.
struct AnswerCourier::Handover {
  AnswerCourier* courier;
  WebKitWebView* view;
  int64_t id;
  int fd;  // the sealed file, kept in case the page must fetch the text instead
  // A packed list of rows: the text as the method wrote it, which the page fetches instead (the sealed file
  // holds the packed form, which only the module reads).
  JsonBuffer unpacked;
};

// The replies of the page module; each gets what it is about as its user data.
struct CourierCallbacks {
  static void HandedOver(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<AnswerCourier::Handover> handover(static_cast<AnswerCourier::Handover*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // Cancelled: the window is going away, and with it everything the answer was for.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      const std::string outcome = reply != nullptr ? webkit_user_message_get_name(reply)
                                                   : std::string("failed: ") + (error != nullptr ? error->message : "no reply");
      handover->courier->HandedOver(*handover, outcome);
    }
    if (handover->fd >= 0) close(handover->fd);
    if (reply != nullptr) g_object_unref(reply);
    if (error != nullptr) g_error_free(error);
  }

  static void PartSent(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (reply != nullptr) g_object_unref(reply);
    if (error != nullptr) g_error_free(error);
  }
};

void AnswerCourier::BytesRelease::operator()(GBytes* bytes) const { g_bytes_unref(bytes); }

AnswerCourier::AnswerCourier(std::function<WebKitWebView*()> app_page)
    : app_page_(std::move(app_page)), handovers_(g_cancellable_new()) {}

AnswerCourier::~AnswerCourier() {
  Cancel();
  g_object_unref(handovers_);
}

void AnswerCourier::Cancel() { g_cancellable_cancel(handovers_); }

void AnswerCourier::ForgetAnswers() { answers_.ForgetAll(); }

void AnswerCourier::Carry(int64_t id, const std::function<ErrorOr<JsonBuffer>(RowsReadObserver*)>& answer) {
  RowPartWriter parts([this, id](int fd) { PostToMainThread([this, id, fd] { SendPart(app_page_(), id, fd); }); });
  ErrorOr<JsonBuffer> outcome = answer(&parts);
  // With its rows already handed over in parts, the answer's text is only kept in case the page must
  // fetch it instead.
  const bool parts_stand = outcome.ok() && parts.StandsFor(outcome->view());
  const bool is_large = outcome.ok() && answers_.IsLarge(outcome->size());
  auto large = is_large && !parts_stand ? std::make_shared<LargeAnswer>(PrepareLarge(std::move(outcome).value()))
                                        : std::make_shared<LargeAnswer>();
  if (parts_stand) {
    large->text = std::move(outcome).value();
    outcome = JsonBuffer();
  }
  auto settled = std::make_shared<ErrorOr<JsonBuffer>>(std::move(outcome));
  if (parts.parts() > 0) {
    PostToMainThread([this, id, settled, large, count = parts.parts(), rows = parts_stand ? parts.rows() : 0] {
      EndParts(id, count, rows, std::move(*settled), std::move(*large));
    });
  } else {
    PostToMainThread([this, id, settled, large] { Settle(id, std::move(*settled), std::move(*large)); });
  }
}

void AnswerCourier::EvaluateInApp(const std::string& script) {
  WebKitWebView* view = app_page_();
  if (view == nullptr) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void AnswerCourier::Settle(int64_t id, ErrorOr<JsonBuffer> outcome, LargeAnswer large) {
  WebKitWebView* view = app_page_();
  if (view == nullptr) return;
  if (!outcome.ok()) return EvaluateInApp(SettleScript(id, false, JsString(outcome.error().text)));
  if (!large.empty()) return SendToModule(view, id, std::move(large));
  EvaluateInApp(SettleScript(id, true, outcome->view()));
}

AnswerCourier::LargeAnswer AnswerCourier::PrepareLarge(JsonBuffer text) {
  LargeAnswer large;
  large.fd = SealedAnswerFile(text.view(), large.packed);
  if (large.packed || large.fd < 0) large.text = std::move(text);
  return large;
}

void AnswerCourier::HandOver(WebKitWebView* view, int64_t id, JsonBuffer text) {
  SendToModule(view, id, PrepareLarge(std::move(text)));
}

void AnswerCourier::SendToModule(WebKitWebView* view, int64_t id, LargeAnswer large) {
  const int kept = large.fd >= 0 ? dup(large.fd) : -1;
  if (kept < 0) {
    GBytes* bytes = !large.text.empty() ? OwnedBytes(std::move(large.text)) : MappedBytes(large.fd);
    if (bytes == nullptr) {
      return EvaluateInApp(SettleScript(id, false, JsString("bridge: the answer could not be kept")));
    }
    return Park(id, bytes);
  }
  // The message takes the file; the courier keeps its own descriptor in case the page must fetch the text.
  const int fd = std::exchange(large.fd, -1);
  GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&fd, 1);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      page_protocol::kAnswerMessage, g_variant_new(page_protocol::kAnswerSignature, id, 0, large.packed), descriptors);
  g_object_unref(descriptors);
  webkit_web_view_send_message_to_page(view, message, handovers_, CourierCallbacks::HandedOver,
                                       new Handover{this, view, id, kept, std::move(large.text)});
}

void AnswerCourier::SendPart(WebKitWebView* view, int64_t id, int fd) {
  if (view == nullptr || view != app_page_()) {
    close(fd);
    return;
  }
  GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&fd, 1);  // takes the file
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      page_protocol::kAnswerPartMessage, g_variant_new(page_protocol::kAnswerPartSignature, id, 0), descriptors);
  g_object_unref(descriptors);
  // What became of a part shows in the reply to the call's end.
  webkit_web_view_send_message_to_page(view, message, handovers_, CourierCallbacks::PartSent, nullptr);
}

// `rows` is 0 when the parts do not stand for the answer: the module drops them, and the answer goes to the
// page as any other.
void AnswerCourier::EndParts(int64_t id, size_t parts, size_t rows, ErrorOr<JsonBuffer> outcome, LargeAnswer large) {
  WebKitWebView* view = app_page_();
  if (view == nullptr) return;
  if (rows == 0) {
    SendEnd(view, id, parts, 0, JsonBuffer());
    return Settle(id, std::move(outcome), std::move(large));
  }
  SendEnd(view, id, parts, rows, std::move(large.text));
}

void AnswerCourier::SendEnd(WebKitWebView* view, int64_t id, size_t parts, size_t rows, JsonBuffer unpacked) {
  const bool deliver = rows > 0;
  WebKitUserMessage* message =
      webkit_user_message_new(page_protocol::kAnswerEndMessage,
                              g_variant_new(page_protocol::kAnswerEndSignature, id, static_cast<guint64>(parts),
                                            static_cast<guint64>(rows), deliver));
  if (!deliver) {
    webkit_web_view_send_message_to_page(view, message, handovers_, CourierCallbacks::PartSent, nullptr);
    return;
  }
  webkit_web_view_send_message_to_page(view, message, handovers_, CourierCallbacks::HandedOver,
                                       new Handover{this, view, id, -1, std::move(unpacked)});
}

void AnswerCourier::HandOverInParts(WebKitWebView* view, int64_t id, const std::vector<std::string>& texts,
                                    size_t parts, size_t rows, JsonBuffer unpacked) {
  for (const std::string& text : texts) {
    bool packed = false;
    const int fd = SealedAnswerFile(text, packed);
    if (fd >= 0) SendPart(view, id, fd);
  }
  SendEnd(view, id, parts, rows, std::move(unpacked));
}

void AnswerCourier::HandedOver(Handover& handover, std::string_view outcome) {
  if (listener_) listener_(handover.view, handover.id, outcome);
  if (outcome == page_protocol::kDelivered) return;
  if (outcome == page_protocol::kRefused) {
    const char* uri = webkit_web_view_get_uri(handover.view);
    Log(std::string("Bridge: refused an answer to a page at ") + (uri != nullptr ? uri : "no address"));
    return;
  }
  // The page module is missing or could not hand the text over: the page fetches it instead.
  Log("Bridge: the page module did not take an answer (" + std::string(outcome) + "); the page fetches it");
  if (handover.view != app_page_()) return;
  if (!handover.unpacked.empty()) return Park(handover.id, OwnedBytes(std::move(handover.unpacked)));
  if (GBytes* bytes = MappedBytes(handover.fd)) return Park(handover.id, bytes);
  EvaluateInApp(SettleScript(handover.id, false, JsString("bridge: the answer could not be kept")));
}

void AnswerCourier::Park(int64_t id, GBytes* bytes) {
  // The token's random part keeps any other page from guessing the address.
  const std::string address = std::string(kAppOrigin) + kAnswerPath + answers_.Keep(AnswerBytes(bytes));
  EvaluateInApp(SettleFromScript(id, address));
}

void AnswerCourier::ServeAnswer(WebKitURISchemeRequest* request, std::string_view path) {
  auto refuse = [&](const char* why, int code) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  const std::string_view token = path.substr(std::strlen(kAnswerPath));
  if (!answers_.Holds(token)) return refuse("no such answer", G_IO_ERROR_NOT_FOUND);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  WebKitWebView* app_page = app_page_();
  const bool from_app_page = app_page != nullptr && webkit_uri_scheme_request_get_web_view(request) == app_page &&
                             (origin == nullptr || std::string_view(origin) == kAppOrigin);
  if (!from_app_page) {
    // Kept for the app's page, which may still ask.
    Log(std::string("Bridge: refused an answer to a request from ") + (origin != nullptr ? origin : "another page"));
    return refuse("not found", G_IO_ERROR_NOT_FOUND);
  }
  std::optional<AnswerBytes> taken = answers_.Take(token);
  if (!taken) return refuse("no such answer", G_IO_ERROR_NOT_FOUND);
  AnswerBytes bytes = std::move(*taken);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes.get());
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes.get())));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace qv::shell
