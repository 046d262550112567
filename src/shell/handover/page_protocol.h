// What the window and the page module (src/page_module) say to each other, included by both processes so
// that neither can drift: the user messages' names, the GVariant signature of each message's parameters,
// and the words of the module's replies. Plain constants; no GTK or WebKit here.
//
//   answer       (x id, h answer file, b packed)        a large answer, whole       -> delivered | refused | failed: why
//   answer part  (x id, h part file)                     rows handed on while read   -> kept | refused | failed: why
//   answer end   (x id, t parts, t rows, b deliver)      the call's end              -> delivered | dropped | refused | failed: why
#pragma once

namespace qv::page_protocol {

inline constexpr const char* kAnswerMessage = "quelvorin-answer";
inline constexpr const char* kAnswerSignature = "(xhb)";
// A workbook's rows go to the module in parts while they are read (shell/handover/row_parts.h), each part in
// a message of its own; the call's end then has the module give the page all of them, or drop them.
inline constexpr const char* kAnswerPartMessage = "quelvorin-answer-part";
inline constexpr const char* kAnswerPartSignature = "(xh)";
inline constexpr const char* kAnswerEndMessage = "quelvorin-answer-end";
inline constexpr const char* kAnswerEndSignature = "(xttb)";

inline constexpr const char* kDelivered = "delivered";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kKept = "kept";
inline constexpr const char* kDropped = "dropped";
// Every other reply begins with this and says why.
inline constexpr const char* kFailedPrefix = "failed: ";

}  // namespace qv::page_protocol
