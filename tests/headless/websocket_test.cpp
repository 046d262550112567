// The WebSocket frames the call socket reads and writes, byte for byte: server frame headers at every
// length form's edge, client messages in fragments up to and past the limit, text that is not UTF-8, and
// a frame that announces far more than it sends.
#include "headless/websocket.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

namespace qv::headless::websocket {
namespace {

// Client frames written out by hand (not by the code under test), masked with 00 00 00 00 so the payload
// reads as it is.
std::string ClientFrame(std::uint8_t first_byte, std::string_view payload) {
  std::string frame(1, static_cast<char>(first_byte));
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xFF));
  }
  frame.append(4, '\0');
  frame += payload;
  return frame;
}

// A reader over fixed bytes; the connection ends where they end.
MessageReader ReaderOver(const std::string& bytes, std::size_t limit, std::size_t* position) {
  return MessageReader(
      [&bytes, position](char* into, std::size_t size) {
        if (bytes.size() - *position < size) return false;
        std::memcpy(into, bytes.data() + *position, size);
        *position += size;
        return true;
      },
      limit);
}

TEST(WebSocketFrames, ServerHeadersUseEachLengthFormFromItsFirstLength) {
  struct Case {
    std::uint64_t length;
    std::vector<unsigned char> header;
  } cases[] = {
      {0, {0x81, 0x00}},
      {125, {0x81, 0x7D}},
      {126, {0x81, 0x7E, 0x00, 0x7E}},
      {127, {0x81, 0x7E, 0x00, 0x7F}},
      {65'535, {0x81, 0x7E, 0xFF, 0xFF}},
      {65'536, {0x81, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
      {0x0102030405ULL, {0x81, 0x7F, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}},
  };
  for (const Case& c : cases) {
    const std::string header = FrameHeader(Opcode::kText, c.length);
    EXPECT_EQ(std::vector<unsigned char>(header.begin(), header.end()), c.header) << c.length;
  }
  const std::string close = FrameHeader(Opcode::kClose, 2);
  EXPECT_EQ(std::vector<unsigned char>(close.begin(), close.end()), (std::vector<unsigned char>{0x88, 0x02}));
}

TEST(WebSocketFrames, FragmentsJoinUpToTheLimitAndAreRefusedPastIt) {
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
    std::uint16_t close_code;
  } cases[] = {
      {"fragments that make exactly the limit",
       ClientFrame(0x01, std::string(40, 'a')) + ClientFrame(0x00, std::string(40, 'b')) +
           ClientFrame(0x80, std::string(20, 'c')),
       true, 0},
      {"fragments each under the limit that add up past it",
       ClientFrame(0x01, std::string(40, 'a')) + ClientFrame(0x00, std::string(40, 'b')) +
           ClientFrame(0x80, std::string(21, 'c')),
       false, kCloseTooBig},
      {"one frame past the limit", ClientFrame(0x81, std::string(101, 'a')), false, kCloseTooBig},
      {"UTF-8 split between fragments", ClientFrame(0x01, "caf\xC3") + ClientFrame(0x80, "\xA9"), true, 0},
      {"a lone continuation byte", ClientFrame(0x81, "caf\xA9"), false, kCloseInvalidData},
      {"a sequence cut short at the end", ClientFrame(0x81, "caf\xC3"), false, kCloseInvalidData},
      {"an encoded surrogate", ClientFrame(0x81, "\xED\xA0\x80"), false, kCloseInvalidData},
      {"an overlong form", ClientFrame(0x81, "\xC0\xAF"), false, kCloseInvalidData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t position = 0;
    MessageReader reader = ReaderOver(c.bytes, 100, &position);
    auto message = reader.Next();
    if (c.accepted) {
      ASSERT_TRUE(message.ok()) << message.error_text();
      ASSERT_TRUE(*message);
      EXPECT_EQ((*message)->opcode, Opcode::kText);
      EXPECT_EQ(position, c.bytes.size());
    } else {
      ASSERT_FALSE(message.ok());
      EXPECT_EQ(CloseCodeFor(message.error()), c.close_code) << message.error_text();
    }
  }
}

std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A header may announce 256 MiB in 14 bytes: what is held must follow the bytes that came, or a few sockets
// that each send one header take gigabytes.
TEST(WebSocketFrames, AFrameAnnouncingMuchHoldsOnlyWhatCame) {
  const std::uint64_t announced = std::uint64_t{200} << 20;
  std::string head = {static_cast<char>(0x81), static_cast<char>(0xFF)};
  for (int shift = 56; shift >= 0; shift -= 8) head.push_back(static_cast<char>((announced >> shift) & 0xFF));
  head.append(4, '\0');
  const std::string sent = head + std::string(1000, 'x');  // then the client goes quiet, and away

  const std::size_t before = HeapInUse();
  std::size_t most = 0;
  std::size_t position = 0;
  MessageReader reader(
      [&](char* into, std::size_t size) {
        most = std::max(most, HeapInUse() > before ? HeapInUse() - before : 0);
        if (sent.size() - position < size) return false;
        std::memcpy(into, sent.data() + position, size);
        position += size;
        return true;
      },
      std::size_t{256} << 20);
  auto message = reader.Next();
  ASSERT_TRUE(message.ok()) << message.error_text();
  EXPECT_FALSE(*message) << "the connection ended inside the frame";
  EXPECT_LT(most, std::size_t{8} << 20) << "held for a frame of which 1,000 bytes came";
}

}  // namespace
}  // namespace qv::headless::websocket
