// The parts of the WebSocket protocol (RFC 6455) the host's call socket speaks: the handshake's accept key,
// reading client frames and writing server frames. Text messages only; client frames must be masked, server
// frames never are. Extensions and subprotocols are not offered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error_or.h"

namespace qv::headless::websocket {

enum class Opcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string AcceptKey(std::string_view client_key);

// The header of an unmasked server frame with FIN set; the payload follows it as it is.
std::string FrameHeader(Opcode opcode, std::uint64_t payload_size);

// Reads exactly `size` bytes into `into`, or returns false (connection closed or failed).
using ReadExactly = std::function<bool(char* into, std::size_t size)>;

// What the reader hands on: one whole message (fragments joined), or a control frame.
struct Message {
  Opcode opcode = Opcode::kText;
  std::string payload;
};

// Reads client frames one message at a time. `max_message` bounds a message's size (fragments joined), so
// a client cannot make the host hold more than that; a frame's buffer grows as its bytes come, so a header
// that announces a large frame costs nothing until the bytes are sent. A text message must be UTF-8.
class MessageReader {
 public:
  MessageReader(ReadExactly read, std::size_t max_message) : read_(std::move(read)), max_message_(max_message) {}

  // The next message or control frame; none when the connection ended; an error (whose text suits a close
  // frame's reason) when the client broke the protocol.
  ErrorOr<std::optional<Message>> Next();

 private:
  ReadExactly read_;
  std::size_t max_message_;
  std::optional<Message> partial_;
};

// Close codes used by the host.
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseUnsupported = 1003;
inline constexpr std::uint16_t kCloseInvalidData = 1007;
inline constexpr std::uint16_t kCloseTooBig = 1009;

// The errors of MessageReader::Next that have a close code of their own; every other one is a protocol error.
inline constexpr std::string_view kTooBigText = "message too big";
inline constexpr std::string_view kNotUtf8Text = "text message is not UTF-8";
std::uint16_t CloseCodeFor(const Error& error);

// The payload of a close frame: the code, then a reason of at most 123 bytes.
std::string ClosePayload(std::uint16_t code, std::string_view reason);

}  // namespace qv::headless::websocket
