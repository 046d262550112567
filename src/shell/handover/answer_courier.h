// AnswerCourier: carries each bridge call's answer from the window to the page that made the call.
//
// A small answer, or an error, is settled inside a script. A large one (a workbook's rows are hundreds of
// megabytes of JSON) is not put into script source, where WebKit would parse it as a script before the page
// parsed it as JSON. It goes to the page module (quelvorin-page, src/page_module) as one sealed memory file
// holding the text in an all-ASCII form (answer_file.h); the module parses it as JSON in the page and calls
// window.__quelvorin.settleValue, only for a page of the app's own origin. A list of rows goes packed
// (row_list_packing.h): the module rebuilds the same rows from it. A workbook read of more than one part of
// rows hands them over in parts while it reads (row_parts.h). WebKit hands a custom scheme's response to the
// page 8 KiB per message between the processes, which for such answers took minutes; the module takes one
// message. What the two say to each other is in page_protocol.h.
//
// When the module is missing or fails, the text is kept under a one-time address on the app's scheme
// (quelvorin://app/answer/<random>), the settle script names that address, and the page fetches the text and
// parses it as data. The address is served once, only to a request from the view that shows the app's page
// (a request that names another origin is refused), and forgotten when served or when the page loads again.
//
// Threads: Carry runs on a call's worker; everything else is for the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/one_time_answers.h"
#include "platform/error_or.h"
#include "records/json_writer.h"
#include "records/rows_read_observer.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GBytes GBytes;
typedef struct _GCancellable GCancellable;

namespace qv::shell {

// Where the page fetches a large answer; answers below kLargeAnswerBytes are settled inside the script.
inline constexpr const char* kAnswerPath = "/answer/";
inline constexpr size_t kLargeAnswerBytes = size_t{256} << 10;

// Whether `path`, on the app's scheme, is the address of an answer.
bool IsAnswerPath(std::string_view path);

class AnswerCourier {
 public:
  // `app_page` names the view that shows the app's own page, nullptr while none does: only that view is
  // given answers. It outlives the courier.
  explicit AnswerCourier(std::function<WebKitWebView*()> app_page);
  ~AnswerCourier();
  AnswerCourier(const AnswerCourier&) = delete;
  AnswerCourier& operator=(const AnswerCourier&) = delete;

  // On call `id`'s worker: runs `answer`, which hands the rows it reads to the observer it is given, then has
  // the call settled on the main thread. A large answer is packed and sealed here, on the worker: that takes
  // a tenth of a second or more per workbook read, which the main thread would spend not drawing the window.
  void Carry(int64_t id, const std::function<ErrorOr<JsonBuffer>(RowsReadObserver* rows_read)>& answer);

  // Serves the answer parked at `path` (an answer path) once, to `request` from the app's page; refuses any
  // other request and keeps the answer for the page, which may still ask.
  void ServeAnswer(WebKitURISchemeRequest* request, std::string_view path);
  // The page loads again: the calls of the one before are lost, and their parked answers would never be
  // fetched.
  void ForgetAnswers();
  // The window is going away: the hand-overs under way end unanswered.
  void Cancel();

  // For programs built around the window to test it, which hand over texts of their own:
  //
  // Hands call `id`'s answer `text` to the page `view` shows, through the page module. The module refuses a
  // page that is not the app's own, and the refusal is logged.
  void HandOver(WebKitWebView* view, int64_t id, JsonBuffer text);
  // Hands call `id`'s rows to the page `view` shows in parts, as a read hands them over: `texts` are the parts
  // (lists of rows as the JSON writer writes them, packed as parts are; one that does not pack goes as it
  // is). The call then ends claiming `parts` parts and `rows` rows (0: drop them); a failure parks `unpacked`
  // for the page to fetch.
  void HandOverInParts(WebKitWebView* view, int64_t id, const std::vector<std::string>& texts, size_t parts,
                       size_t rows, JsonBuffer unpacked);
  // Is told the module's reply to each answer handed over whole or ended in parts: "delivered", "refused", or
  // "failed: why" (also when no module answered).
  using HandedOverListener = std::function<void(WebKitWebView* view, int64_t id, std::string_view outcome)>;
  void ListenToHandOvers(HandedOverListener listener) { listener_ = std::move(listener); }

 private:
  struct LargeAnswer;
  struct Handover;
  struct BytesRelease {
    void operator()(GBytes* bytes) const;
  };
  using AnswerBytes = std::unique_ptr<GBytes, BytesRelease>;
  friend struct CourierCallbacks;

  void Settle(int64_t id, ErrorOr<JsonBuffer> outcome, LargeAnswer large);
  static LargeAnswer PrepareLarge(JsonBuffer text);
  void SendToModule(WebKitWebView* view, int64_t id, LargeAnswer large);
  void SendPart(WebKitWebView* view, int64_t id, int fd);
  void EndParts(int64_t id, size_t parts, size_t rows, ErrorOr<JsonBuffer> outcome, LargeAnswer large);
  void SendEnd(WebKitWebView* view, int64_t id, size_t parts, size_t rows, JsonBuffer unpacked);
  void HandedOver(Handover& handover, std::string_view outcome);
  void Park(int64_t id, GBytes* bytes);
  void EvaluateInApp(const std::string& script);

  std::function<WebKitWebView*()> app_page_;
  HandedOverListener listener_;
  OneTimeAnswers<AnswerBytes> answers_{kLargeAnswerBytes};  // parked for the page to fetch
  GCancellable* handovers_;                                  // cancels the hand-overs under way
};

}  // namespace qv::shell
