/*
 * Speaks the server side of the WebSocket protocol: the handshake answer, the headers of outgoing
 * frames, and a reader that joins masked client frames into whole messages. The reader keeps an
 * unfinished message in partial_ across calls, so a ping arriving between two fragments is
 * returned at once and the fragments survive. When it returns an error, CloseCodeFor picks the
 * close code and ClosePayload builds the body of the close frame.
 */
#include "headless/websocket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

#include "records/json_writer.h"

namespace qv::headless::websocket {
namespace {

constexpr std::string_view kHandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool IsControl(Opcode opcode) { return (static_cast<std::uint8_t>(opcode) & 0x8) != 0; }

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    bool complete = false;
    const std::size_t length = Utf8Prefix(text.substr(i), complete);
    if (!complete) return false;
    i += length;
  }
  return true;
}

// Bytes read at a time into a frame's buffer.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

}  // namespace

std::string AcceptKey(std::string_view client_key) {
  std::string text(client_key);
  text += kHandshakeGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Base64 of the 20-byte digest takes 4 * 7 = 28 characters; the extra byte holds the terminating
  // NUL, which the returned length leaves out.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

std::string FrameHeader(Opcode opcode, std::uint64_t payload_size) {
  std::string header;
  // The top bit marks the frame as final, so each header announces a whole message.
  header.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  // A size of 125 fits in this byte; 300 is sent as 126, 0x01, 0x2C; 70,000 as 127 and eight
  // bytes, highest first.
  if (payload_size < 126) {
    header.push_back(static_cast<char>(payload_size));
  } else if (payload_size <= 0xFFFF) {
    header.push_back(static_cast<char>(126));
    header.push_back(static_cast<char>(payload_size >> 8));
    header.push_back(static_cast<char>(payload_size & 0xFF));
  } else {
    header.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((payload_size >> shift) & 0xFF));
  }
  return header;
}

std::uint16_t CloseCodeFor(const Error& error) {
  // Errors are told apart by their text, so the reader must return these very constants.
  if (error.text == kTooBigText) return kCloseTooBig;
  if (error.text == kNotUtf8Text) return kCloseInvalidData;
  return kCloseProtocolError;
}

std::string ClosePayload(std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xFF));
  // A control frame carries at most 125 bytes, two of them taken by the code.
  payload += reason.substr(0, 123);
  return payload;
}

ErrorOr<std::optional<Message>> MessageReader::Next() {
  for (;;) {
    unsigned char head[2];
    // A failed read, even in mid-frame, ends the stream with an empty optional, not an error.
    if (!read_(reinterpret_cast<char*>(head), 2)) return std::optional<Message>();
    const bool fin = (head[0] & 0x80) != 0;
    if ((head[0] & 0x70) != 0) return Error{"reserved bits set without an extension"};
    const auto opcode = static_cast<Opcode>(head[0] & 0x0F);
    if ((head[1] & 0x80) == 0) return Error{"client frames must be masked"};
    std::uint64_t size = head[1] & 0x7F;
    if (size >= 126) {
      unsigned char extended[8];
      const std::size_t bytes = size == 126 ? 2 : 8;
      if (!read_(reinterpret_cast<char*>(extended), bytes)) return std::optional<Message>();
      size = 0;
      for (std::size_t i = 0; i < bytes; ++i) size = (size << 8) | extended[i];
    }
    unsigned char mask[4];
    if (!read_(reinterpret_cast<char*>(mask), 4)) return std::optional<Message>();

    if (IsControl(opcode)) {
      if (!fin || size > 125) return Error{"control frames must be whole and short"};
      if (opcode != Opcode::kClose && opcode != Opcode::kPing && opcode != Opcode::kPong) {
        return Error{"unknown control frame"};
      }
    } else if (opcode == Opcode::kContinuation) {
      if (!partial_) return Error{"continuation without a message"};
    } else if (opcode == Opcode::kText || opcode == Opcode::kBinary) {
      if (partial_) return Error{"new message inside a fragmented one"};
    } else {
      return Error{"unknown frame"};
    }
    const std::size_t held = partial_ ? partial_->payload.size() : 0;
    // Comparing size alone first keeps held + size from wrapping around on a huge 64-bit length.
    // The payload is left unread, so the stream cannot be read further after this error.
    if (size > max_message_ || held + size > max_message_) return Error{std::string(kTooBigText)};

    // A continuation goes straight after the fragments before it.
    Message control{opcode, {}};
    if (!IsControl(opcode) && opcode != Opcode::kContinuation) partial_ = Message{opcode, {}};
    std::string& payload = IsControl(opcode) ? control.payload : partial_->payload;
    const std::size_t start = payload.size();
    // The buffer grows one piece at a time, so a large announced size takes memory only as its
    // bytes arrive.
    for (std::size_t got = 0; got < size;) {
      const std::size_t piece = std::min<std::uint64_t>(size - got, kReadPiece);
      payload.resize(start + got + piece);
      if (!read_(payload.data() + start + got, piece)) return std::optional<Message>();
      got += piece;
    }
    // The mask starts afresh with each frame: it is indexed from the frame's first byte, not the
    // message's.
    for (std::size_t i = 0; i < size; ++i) {
      payload[start + i] = static_cast<char>(payload[start + i] ^ mask[i & 3]);
    }

    if (IsControl(opcode)) return std::optional<Message>(std::move(control));
    if (fin) {
      Message whole = std::move(*partial_);
      partial_.reset();
      // Checked only on the joined text, since a character may be split between two fragments.
      if (whole.opcode == Opcode::kText && !IsUtf8(whole.payload)) return Error{std::string(kNotUtf8Text)};
      return std::optional<Message>(std::move(whole));
    }
  }
}

}  // namespace qv::headless::websocket
