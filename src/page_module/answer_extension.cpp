// The page module: the window's part inside WebKit's web process, which hands a large answer to the app's
// page as the value it holds.
//
// Through the app's URI scheme, WebKit moves a response to the page's process 8 KiB at a time, one message
// between the processes each, and a workbook's rows (hundreds of megabytes of JSON) took minutes that way.
// Here the window sends the answer's JSON text as one sealed memory file (a user message carrying its
// descriptor); this module maps it, parses it as JSON in the page's own script context and calls
// window.__quelvorin.settleValue(id, value). The text is parsed as data, never run as a script. Parsing here
// rather than in the page spares making the whole text a string of the page first: the engine would copy
// it twice to do that, and copying that much fresh memory is mostly page faults.
//
// A list of rows comes packed (the message says so; shell/row_list_packing.h): the module parses the packed
// text and rebuilds the rows with its own expander script (row_list_expander.h) before the page gets them.
//
// A workbook's rows may come in parts while the window still reads them (shell/row_parts.h): each part's
// rows are rebuilt as it comes ("kept") and held for its call, and the call's end gives the page all of them
// at once, only when it finds every part and every row the end names; otherwise, or when the end says so,
// they are dropped. Rows held for a page that loads again are dropped too.
//
// Only a page of the app's own origin gets an answer: for a page anywhere else the module answers
// "refused" and the window logs it. The window falls back to the one-time address when the module answers
// anything but "delivered" or is not there to answer.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include "page_module/row_list_expander.h"
#include "shell/app_scheme.h"
#include "shell/handover/page_protocol.h"

namespace page_protocol = qv::page_protocol;

namespace {

using page_protocol::kAnswerMessage;
using page_protocol::kAnswerPartMessage;
using page_protocol::kAnswerEndMessage;

bool IsAppPage(WebKitWebPage* page) { return qv::shell::IsAppUri(webkit_web_page_get_uri(page)); }

void Reply(WebKitUserMessage* message, const char* outcome) {
  webkit_user_message_send_reply(message, webkit_user_message_new(outcome, nullptr));
}

// The JSON text in the file `fd`, mapped with a NUL after it (the script engine's parser wants one): the
// file is mapped over an anonymous mapping one byte longer, and the byte after the file's end is zero either
// in the file's last page or in the anonymous one.
struct MappedText {
  char* at = nullptr;
  size_t size = 0;

  explicit MappedText(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_size <= 0) return;
    const auto length = static_cast<size_t>(status.st_size);
    void* reserved = mmap(nullptr, length + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) return;
    // Populated at once: one call instead of a page fault for each page the parser reads.
    if (mmap(reserved, length, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
      munmap(reserved, length + 1);
      return;
    }
    at = static_cast<char*>(reserved);
    size = length;
  }
  ~MappedText() {
    if (at != nullptr) munmap(at, size + 1);
  }
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;
};

// The rows of the packed list `packed` rebuilt by the expander, added after the rows of `into` (a list of
// rows rebuilt before, or nullptr); nullptr when it throws.
JSCValue* ExpandRowList(JSCContext* context, JSCValue* packed, JSCValue* into) {
  JSCValue* expander = jsc_context_evaluate(context, qv::page::kRowListExpander, -1);
  JSCValue* none = into == nullptr ? jsc_value_new_null(context) : nullptr;
  JSCValue* rows = nullptr;
  if (jsc_context_get_exception(context) == nullptr && jsc_value_is_function(expander)) {
    rows = jsc_value_function_call(expander, JSC_TYPE_VALUE, packed, JSC_TYPE_VALUE, into != nullptr ? into : none,
                                   G_TYPE_NONE);
  }
  g_clear_object(&none);
  g_clear_object(&expander);
  if (jsc_context_get_exception(context) != nullptr) g_clear_object(&rows);
  return rows;
}

// The page's main frame's script context, where the app runs. WebKit marks the call deprecated with nothing
// in its place for a page's own frame, and the module only ever talks to that frame.
JSCContext* PageContext(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Whether `page` still runs in `context`: a page loaded again runs in a new one.
bool StillShows(WebKitWebPage* page, JSCContext* context) {
  JSCContext* now = PageContext(page);
  const bool same = now == context;
  g_object_unref(now);
  return same;
}

// The value of the JSON text in `fd` (rebuilt rows when it is `packed`, added after `into`), or why there is
// none, as the reply names it.
JSCValue* ParseAnswer(JSCContext* context, int fd, bool packed, JSCValue* into, const char*& why) {
  JSCValue* value = nullptr;
  {
    const MappedText text(fd);
    if (text.at == nullptr) {
      why = "failed: the answer could not be mapped";
      return nullptr;
    }
    // A NUL inside would end the text early and could leave a shorter text that still parses.
    if (std::memchr(text.at, '\0', text.size) != nullptr) {
      why = "failed: the answer holds a NUL byte";
      return nullptr;
    }
    value = jsc_value_new_from_json(context, text.at);
  }
  if (value == nullptr || jsc_context_get_exception(context) != nullptr) {
    jsc_context_clear_exception(context);
    g_clear_object(&value);
    why = "failed: the answer is not JSON";
    return nullptr;
  }
  if (!packed) return value;
  JSCValue* rows = ExpandRowList(context, value, into);
  g_object_unref(value);
  if (rows == nullptr) {
    jsc_context_clear_exception(context);
    why = "failed: the packed rows could not be rebuilt";
  }
  return rows;
}

// Calls the page's receiver with call `id`'s `value`; what became of it, as the reply names it.
const char* SettleValue(JSCContext* context, gint64 id, JSCValue* value) {
  const char* outcome = page_protocol::kDelivered;
  JSCValue* receiver = jsc_context_get_value(context, "__quelvorin");
  if (jsc_value_is_object(receiver) && jsc_value_object_has_property(receiver, "settleValue")) {
    JSCValue* result = jsc_value_object_invoke_method(receiver, "settleValue", G_TYPE_DOUBLE, static_cast<double>(id),
                                                      JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (jsc_context_get_exception(context) != nullptr) {
      outcome = "failed: the page's receiver threw";
      jsc_context_clear_exception(context);
    }
    g_clear_object(&result);
  } else {
    outcome = "failed: the page has no receiver";
  }
  g_object_unref(receiver);
  return outcome;
}

// Calls the page's receiver with the value of the JSON text in `fd` (rebuilt rows when it is `packed`); what
// became of it, as the reply names it.
const char* Deliver(WebKitWebPage* page, gint64 id, int fd, bool packed) {
  JSCContext* context = PageContext(page);
  const char* outcome = nullptr;
  JSCValue* value = ParseAnswer(context, fd, packed, nullptr, outcome);
  if (value != nullptr) outcome = SettleValue(context, id, value);
  g_clear_object(&value);
  g_object_unref(context);
  return outcome;
}

// The rows of the parts of a call's answer the page has been handed so far, until the call ends.
struct HeldRows {
  JSCContext* context = nullptr;  // the page's context they were made in
  JSCValue* rows = nullptr;
  guint64 parts = 0;
  const char* failed = nullptr;  // why a part was not kept; none are kept after it

  HeldRows() = default;
  HeldRows(const HeldRows&) = delete;
  HeldRows& operator=(const HeldRows&) = delete;
  ~HeldRows() {
    g_clear_object(&rows);
    g_clear_object(&context);
  }
};

// Of one page, by call.
using HeldParts = std::map<gint64, std::unique_ptr<HeldRows>>;
constexpr const char* kHeldPartsKey = "quelvorin-held-parts";

HeldParts& PartsOf(WebKitWebPage* page) {
  auto* held = static_cast<HeldParts*>(g_object_get_data(G_OBJECT(page), kHeldPartsKey));
  if (held == nullptr) {
    held = new HeldParts;
    g_object_set_data_full(G_OBJECT(page), kHeldPartsKey, held,
                           [](gpointer data) { delete static_cast<HeldParts*>(data); });
  }
  return *held;
}

const char* KeepPart(WebKitWebPage* page, gint64 id, int fd) {
  std::unique_ptr<HeldRows>& held = PartsOf(page)[id];
  if (held == nullptr) held = std::make_unique<HeldRows>();
  if (held->failed != nullptr) return held->failed;
  if (held->context == nullptr) held->context = PageContext(page);
  if (!StillShows(page, held->context)) return held->failed = "failed: the page was loaded again";
  const char* why = nullptr;
  JSCValue* rows = ParseAnswer(held->context, fd, true, held->rows, why);
  if (rows == nullptr) {
    g_clear_object(&held->rows);
    return held->failed = why;
  }
  g_clear_object(&held->rows);
  held->rows = rows;
  ++held->parts;
  return page_protocol::kKept;
}

// Gives the page the rows of call `id`'s parts when `deliver` and they are all there (`parts` parts, `rows`
// rows), and forgets them either way.
const char* EndParts(WebKitWebPage* page, gint64 id, guint64 parts, guint64 rows, bool deliver) {
  HeldParts& all = PartsOf(page);
  auto found = all.find(id);
  std::unique_ptr<HeldRows> held = found != all.end() ? std::move(found->second) : nullptr;
  if (found != all.end()) all.erase(found);
  if (!deliver) return page_protocol::kDropped;
  if (held == nullptr) return "failed: no part of the answer was kept";
  if (held->failed != nullptr) return held->failed;
  if (held->parts != parts) return "failed: a part of the answer is missing";
  if (!StillShows(page, held->context)) return "failed: the page was loaded again";
  JSCValue* length = jsc_value_object_get_property(held->rows, "length");
  const bool all_rows = jsc_value_is_number(length) && jsc_value_to_double(length) == static_cast<double>(rows);
  g_object_unref(length);
  if (!all_rows) return "failed: the parts hold another number of rows";
  return SettleValue(held->context, id, held->rows);
}

// The descriptor of the message's file, or -1 (the reply already sent) when the message is not one the
// module takes or its page is not the app's.
int MessageFile(WebKitWebPage* page, WebKitUserMessage* message, const char* type, GVariant*& parameters) {
  parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* descriptors = webkit_user_message_get_fd_list(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(type)) || descriptors == nullptr) {
    Reply(message, "failed: malformed answer message");
    return -1;
  }
  if (!IsAppPage(page)) {
    Reply(message, page_protocol::kRefused);
    return -1;
  }
  const int fd = g_unix_fd_list_get(descriptors, 0, nullptr);
  if (fd < 0) Reply(message, "failed: no answer file");
  return fd;
}

gboolean MessageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = nullptr;
  gint64 id = 0;
  if (g_strcmp0(name, kAnswerMessage) == 0) {
    const int fd = MessageFile(page, message, page_protocol::kAnswerSignature, parameters);
    if (fd < 0) return TRUE;
    gint32 handle = 0;
    gboolean packed = FALSE;
    g_variant_get(parameters, page_protocol::kAnswerSignature, &id, &handle, &packed);
    Reply(message, Deliver(page, id, fd, packed != FALSE));
    close(fd);
    return TRUE;
  }
  if (g_strcmp0(name, kAnswerPartMessage) == 0) {
    const int fd = MessageFile(page, message, page_protocol::kAnswerPartSignature, parameters);
    if (fd < 0) return TRUE;
    gint32 handle = 0;
    g_variant_get(parameters, page_protocol::kAnswerPartSignature, &id, &handle);
    Reply(message, KeepPart(page, id, fd));
    close(fd);
    return TRUE;
  }
  if (g_strcmp0(name, kAnswerEndMessage) == 0) {
    parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(page_protocol::kAnswerEndSignature))) {
      Reply(message, "failed: malformed answer message");
      return TRUE;
    }
    guint64 parts = 0, rows = 0;
    gboolean deliver = FALSE;
    g_variant_get(parameters, page_protocol::kAnswerEndSignature, &id, &parts, &rows, &deliver);
    // Held rows are dropped whatever the page; only the app's page is given them.
    const bool app_page = IsAppPage(page);
    const char* outcome = EndParts(page, id, parts, rows, deliver != FALSE && app_page);
    Reply(message, deliver != FALSE && !app_page ? page_protocol::kRefused : outcome);
    return TRUE;
  }
  return FALSE;
}

// Rows held for calls of a page that is loaded again will never be asked for.
void DocumentLoaded(WebKitWebPage* page, gpointer) { PartsOf(page).clear(); }

void PageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(MessageReceived), nullptr);
  g_signal_connect(page, "document-loaded", G_CALLBACK(DocumentLoaded), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(PageCreated), nullptr);
}
