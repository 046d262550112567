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
// Only a page of the app's own origin gets an answer: for a page anywhere else the module answers
// "refused" and the window logs it. The window falls back to the one-time address when the module answers
// anything but "delivered" or is not there to answer.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string_view>

#include "row_list_expander.h"

namespace {

constexpr std::string_view kAppPrefix = "quelvorin://app/";
constexpr const char* kAnswerMessage = "quelvorin-answer";  // the name the window sends (shell/window.h)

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

// The rows of the packed list `packed`, rebuilt by the expander; nullptr when it throws.
JSCValue* ExpandRowList(JSCContext* context, JSCValue* packed) {
  JSCValue* expander = jsc_context_evaluate(context, qv::page::kRowListExpander, -1);
  JSCValue* rows = nullptr;
  if (jsc_context_get_exception(context) == nullptr && jsc_value_is_function(expander)) {
    rows = jsc_value_function_call(expander, JSC_TYPE_VALUE, packed, G_TYPE_NONE);
  }
  g_clear_object(&expander);
  if (jsc_context_get_exception(context) != nullptr) g_clear_object(&rows);
  return rows;
}

// Calls the page's receiver with the value of the JSON text in `fd` (rebuilt rows when it is `packed`); what
// became of it, as the reply names it.
const char* Deliver(WebKitWebPage* page, gint64 id, int fd, bool packed) {
  JSCValue* value = nullptr;
  // The page's main frame is where the app runs; WebKit marks the call deprecated with nothing in its place
  // for a page's own frame, and the module only ever talks to that frame.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCContext* context = webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
  {
    const MappedText text(fd);
    if (text.at == nullptr) {
      g_object_unref(context);
      return "failed: the answer could not be mapped";
    }
    // A NUL inside would end the text early and could leave a shorter text that still parses.
    if (std::memchr(text.at, '\0', text.size) != nullptr) {
      g_object_unref(context);
      return "failed: the answer holds a NUL byte";
    }
    value = jsc_value_new_from_json(context, text.at);
  }
  const char* outcome = "delivered";
  if (value == nullptr || jsc_context_get_exception(context) != nullptr) {
    outcome = "failed: the answer is not JSON";
    jsc_context_clear_exception(context);
    g_clear_object(&value);
  } else if (packed) {
    JSCValue* rows = ExpandRowList(context, value);
    g_object_unref(value);
    value = rows;
    if (value == nullptr) {
      outcome = "failed: the packed rows could not be rebuilt";
      jsc_context_clear_exception(context);
    }
  }
  JSCValue* receiver = jsc_context_get_value(context, "__quelvorin");
  if (value != nullptr) {
    if (jsc_value_is_object(receiver) && jsc_value_object_has_property(receiver, "settleValue")) {
      JSCValue* result = jsc_value_object_invoke_method(receiver, "settleValue", G_TYPE_DOUBLE,
                                                        static_cast<double>(id), JSC_TYPE_VALUE, value, G_TYPE_NONE);
      if (jsc_context_get_exception(context) != nullptr) {
        outcome = "failed: the page's receiver threw";
        jsc_context_clear_exception(context);
      }
      g_clear_object(&result);
    } else {
      outcome = "failed: the page has no receiver";
    }
  }
  g_object_unref(receiver);
  g_clear_object(&value);
  g_object_unref(context);
  return outcome;
}

gboolean MessageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kAnswerMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* descriptors = webkit_user_message_get_fd_list(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(xhb)")) || descriptors == nullptr) {
    Reply(message, "failed: malformed answer message");
    return TRUE;
  }
  gint64 id = 0;
  gint32 handle = 0;
  gboolean packed = FALSE;
  g_variant_get(parameters, "(xhb)", &id, &handle, &packed);
  const char* uri = webkit_web_page_get_uri(page);
  if (uri == nullptr || !std::string_view(uri).starts_with(kAppPrefix)) {
    Reply(message, "refused");
    return TRUE;
  }
  const int fd = g_unix_fd_list_get(descriptors, handle, nullptr);
  if (fd < 0) {
    Reply(message, "failed: no answer file");
    return TRUE;
  }
  Reply(message, Deliver(page, id, fd, packed != FALSE));
  close(fd);
  return TRUE;
}

void PageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(MessageReceived), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(PageCreated), nullptr);
}
