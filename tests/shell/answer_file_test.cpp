// The all-ASCII form of a large answer: the page must get exactly the values of the text the method wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/json.h"
#include "records/json_writer.h"
#include "shell/handover/answer_file.h"

namespace qv::shell {
namespace {

using namespace std::string_literals;

std::string AsciiJson(std::string_view json) {
  std::string out(AsciiJsonSize(json), '\0');
  char* end = WriteAsciiJson(json, out.data());
  EXPECT_EQ(end, out.data() + out.size()) << "the size given and the bytes written differ";
  return out;
}

bool AllAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string FileText(int fd) {
  struct stat status {};
  EXPECT_EQ(fstat(fd, &status), 0);
  std::string text(static_cast<size_t>(status.st_size), '\0');
  EXPECT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  return text;
}

TEST(AsciiJson, WritesEveryCharacterOutsideAsciiAsEscapes) {
  struct Case {
    const char* what;
    std::string json;
    std::string ascii;
  };
  const std::vector<Case> cases = {
      {"ASCII stays as it is", R"(["a \"q\" \\ \u0001 </script>",1.5,null])",
       R"(["a \"q\" \\ \u0001 </script>",1.5,null])"},
      {"two-byte character", "[\"\xC3\xA9\"]", R"(["\u00e9"])"},
      {"three-byte character", "[\"\xE2\x82\xAC\"]", R"(["\u20ac"])"},
      {"line and paragraph separators", "[\"\xE2\x80\xA8\xE2\x80\xA9\"]", R"(["\u2028\u2029"])"},
      {"last character of the BMP", "[\"\xEF\xBF\xBF\"]", R"(["\uffff"])"},
      {"first character outside the BMP", "[\"\xF0\x90\x80\x80\"]", R"(["\ud800\udc00"])"},
      {"emoji", "[\"\xF0\x9F\x98\x80\"]", R"(["\ud83d\ude00"])"},
      {"last character", "[\"\xF4\x8F\xBF\xBF\"]", R"(["\udbff\udfff"])"},
      {"a key too", "{\"\xC3\xA9\":\"x\"}", R"({"\u00e9":"x"})"},
      {"a broken sequence is one replacement", "[\"\xE2\x82x\"]", R"(["\ufffdx"])"},
      {"a stray continuation byte", "[\"\x80\"]", R"(["\ufffd"])"},
      {"an encoded surrogate is three", "[\"\xED\xA0\x80\"]", R"(["\ufffd\ufffd\ufffd"])"},
      {"a sequence cut at the end", "[\"\xF0\x9F\x98", R"(["\ufffd)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiJson(c.json), c.ascii) << c.what;
  }
}

// Texts as the writer escapes them, valid or not: the all-ASCII form of the writer's text holds the same
// values, and raw bytes are replaced the way the writer replaces them.
TEST(AsciiJson, HoldsTheValuesOfTheWritersText) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8 \xE2\x80\xA9",
      "nul \0 and \x1f controls"s,
      "broken \xC3 \xE2\x82 \xF0\x9F\x98 \xFF \xC0\xAF \xED\xA0\x80 \x80\x80 end",
      "\xF4\x90\x80\x80 above the last character",
  };
  for (const std::string& text : texts) {
    JsonBuffer written;
    AppendJsonString(written, text);
    const std::string ascii = AsciiJson(written.view());
    EXPECT_TRUE(AllAscii(ascii)) << ascii;
    EXPECT_EQ(Json::parse(ascii), Json::parse(written.view())) << ascii;
    // The raw bytes between quotes, unescaped: replaced as the writer replaced them.
    bool plain = true;
    for (unsigned char c : text) plain = plain && c >= 0x20 && c != '"' && c != '\\';
    if (plain) {
      EXPECT_EQ(Json::parse(AsciiJson("\"" + text + "\"")), Json::parse(written.view())) << text;
    }
  }
}

// Larger than the slices the file is written in, with characters of every length (and a broken one) across
// the slices' ends.
TEST(SealedAsciiJsonFile, HoldsTheAsciiFormSealed) {
  std::string json = "[\"";
  const std::string pieces[] = {"x", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82"};
  for (size_t i = 0; json.size() < (size_t{3} << 20) + 17; ++i) json += pieces[(i * 7 + i / 3) % 5];
  json += "\"]";
  const std::string ascii_text = std::string(size_t{2} << 20, 'a');
  for (const std::string& text : {json, "[\"" + ascii_text + "\"]"}) {
    const int fd = SealedAsciiJsonFile(text);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FileText(fd), AsciiJson(text));
    EXPECT_EQ(fcntl(fd, F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    EXPECT_EQ(pwrite(fd, "x", 1, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(ftruncate(fd, 1), -1);
    close(fd);
  }
}

}  // namespace
}  // namespace qv::shell
