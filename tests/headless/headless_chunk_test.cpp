// A chunk of custom-field rows sent through quelvorin-headless, its events read from /events.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "support/fake_https.h"
#include "support/headless_process.h"

namespace qv {
namespace {

using test::FakeHttps;

constexpr char kSearch[] = "/platform/custom-fields/v1/field-values/search";
constexpr char kSave[] = "/platform/custom-fields/v1/field-values/save";

// Reads "event:"/"data:" frames of one /events stream until `wanted` events have arrived.
class EventReader {
 public:
  // Returns once the stream has greeted, so events caused by a later call are not missed. A
  // request that ends without a greeting also releases it, and after 30 seconds it goes on
  // regardless. The host is used by reference from the thread and must outlive the reader.
  EventReader(const test::HeadlessProcess& host, size_t wanted) : wanted_(wanted) {
    std::promise<void> subscribed;
    std::future<void> ready = subscribed.get_future();
    thread_ = std::thread([this, &host, promise = std::move(subscribed)]() mutable {
      auto client = host.Client();
      client->set_read_timeout(std::chrono::seconds(60));
      bool greeted = false;
      client->Get("/events", [&](const char* data, size_t length) {
        std::lock_guard lock(mutex_);
        // The data arrives in pieces cut anywhere, so it is gathered here and only complete frames
        // are taken out.
        buffer_.append(data, length);
        if (!greeted && buffer_.find(": subscribed") != std::string::npos) {
          // A promise can be fulfilled only once; a second set_value would throw, and the greeting
          // may still be in the buffer when more data comes.
          greeted = true;
          promise.set_value();
        }
        TakeFrames();
        // Returning false makes the client end the request, which is how the endless stream stops
        // and the thread finishes once enough events are in.
        return events_.size() < wanted_;
      });
      if (!greeted) promise.set_value();
    });
    ready.wait_for(std::chrono::seconds(30));
  }
  // A test that leaves at a failed assertion never reaches Wait, and destroying a thread that is
  // still joinable would end the process.
  ~EventReader() {
    if (thread_.joinable()) thread_.join();
  }

  // Can be called once, as it joins the thread. If the stream ends early it returns fewer events
  // than wanted, so callers check the count first.
  std::vector<std::pair<std::string, Json>> Wait() {
    thread_.join();
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Called with mutex_ held. A blank line ends a frame; an unfinished rest stays in buffer_ for
  // the next piece.
  void TakeFrames() {
    size_t end;
    while ((end = buffer_.find("\n\n")) != std::string::npos) {
      std::string frame = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      std::string name, data;
      size_t start = 0;
      while (start < frame.size()) {
        size_t line_end = frame.find('\n', start);
        if (line_end == std::string::npos) line_end = frame.size();
        std::string line = frame.substr(start, line_end - start);
        if (line.rfind("event: ", 0) == 0) name = line.substr(7);
        if (line.rfind("data: ", 0) == 0) data = line.substr(6);
        start = line_end + 1;
      }
      // The greeting has no event name and is dropped here. Parsing without exceptions turns bad
      // data into a discarded value, where a throw would leave the reader's thread.
      if (!name.empty()) events_.emplace_back(name, Json::parse(data, nullptr, false));
    }
  }

  size_t wanted_;
  std::thread thread_;
  std::mutex mutex_;
  std::string buffer_;
  std::vector<std::pair<std::string, Json>> events_;
};

TEST(HeadlessChunk, RowsAreSavedInOrderAndReportedOnTheEventStream) {
  FakeHttps connect;
  connect.OnReplies("GET", "/platform/custom-fields/v1/field-definitions",
                    {{200, R"([{"standardObjectName": "gadget", "fieldTypeName": "String", "fieldName": "Colour"},
                               {"standardObjectName": "gadget", "fieldTypeName": "String", "fieldName": "Shelf"}])"}});
  // Only the gadget numbered 2 is known to the search, so only the second row can get a current
  // value for Shelf.
  connect.OnReplies("POST", kSearch, {{200, R"([{"recordIdentifiers": {"GadgetNo": 2},
                                                  "customFields": {"Shelf": "B-7"}}])"}});
  // One reply for each row, in turn. The refusal in the middle shows that a failed row does not
  // stop the chunk.
  connect.OnReplies("POST", kSave, {{200, "{}"}, {400, R"({"message": "refused"})"}, {200, "{}"}});

  test::HeadlessProcess host({{"--connect-host", connect.Host(), "--connect-test-host", connect.Host(),
                               "--ca-file", FakeHttps::CaFile()}});
  ASSERT_TRUE(host.ready()) << host.StandardError();
  auto created = host.Call("CreateCredential", R"([{"name": "connect", "api_key": "key-9", "api_type": "API"}])");
  ASSERT_TRUE(created.ok) << created.error;
  // The result is kept as JSON text: it is pasted into the next argument list as it is and parsed
  // where the chunk's credential is built.
  const std::string id = created.result;
  // Has to come before the chunk: from this read the host knows of the Shelf field, which the rows
  // below leave out.
  auto definitions = host.Call("GetFieldDefinitions", "[" + id + R"(, "gadget", false])");
  ASSERT_TRUE(definitions.ok) << definitions.error;
  ASSERT_EQ(Json::parse(definitions.result).size(), 2u);

  // Subscribes before the chunk is sent, and stops after three events, one for each row.
  EventReader reader(host, 3);
  Json rows = Json::array();
  for (int i = 1; i <= 3; ++i) {
    rows.push_back({{"row_id", i},
                    {"inputs", {{{"column_number", 1}, {"name", "GadgetNo"}, {"type", "INT"},
                                 {"field_value", std::to_string(i)}},
                                {{"column_number", 2}, {"name", "Colour"}, {"type", "String"},
                                 {"field_value", "Blue"}}}}});
  }
  Json object = {{"standardObjectName", "gadget"}, {"standardObjectLabel", "Gadget"},
                 {"recordIdentifiers", {{"keyCount", 1}, {"keys", {{{"IdentityName", "GadgetNo"},
                                                                    {"IdentityType", "INT"}}}}}}};
  Json arguments = Json::array({{{"id", Json::parse(id)}}, rows, object});
  auto sent = host.Call("SendCustomFieldChunkToTest", arguments.dump());
  ASSERT_TRUE(sent.ok) << sent.error;

  auto events = reader.Wait();
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].first, "CustomFieldResult");
    EXPECT_EQ(events[i].second["input_row"]["row_id"], i + 1);
    // The refused second row counts as sent too; its refusal shows only in result.
    EXPECT_EQ(events[i].second["sent"], true);
    // Two inputs were given for each row, and the missing Shelf is appended behind them at index
    // 2.
    ASSERT_EQ(events[i].second["input_row"]["inputs"].size(), 3u);
    EXPECT_EQ(events[i].second["input_row"]["inputs"][2]["name"], "Shelf");
  }
  EXPECT_EQ(events[1].second["input_row"]["inputs"][2]["field_value"], "B-7");
  // A row the search did not find gets the Shelf input without a field_value key, not with an
  // empty value.
  EXPECT_FALSE(events[0].second["input_row"]["inputs"][2].contains("field_value"));
  // An accepted save leaves result null, while a refused one carries the body of the reply.
  EXPECT_EQ(events[0].second["result"], nullptr);
  EXPECT_EQ(events[1].second["result"], Json::parse(R"({"message": "refused"})"));

  for (const auto& request : connect.Requests()) EXPECT_EQ(request.Header("X-Plex-Connect-Api-Key"), "key-9");
  // The strict alternation shows that a row's result is emitted before the next row is sent.
  std::string printed = host.StandardOutput();
  EXPECT_NE(printed.find("Send Row\nEmitted Result\nSend Row\nEmitted Result\nSend Row\nEmitted Result\n"),
            std::string::npos) << printed;
  EXPECT_EQ(host.Stop(), 0);
}

TEST(HeadlessChunk, ListsAreNullOnFailureAndAFailedDefinitionsReadCompletesNothing) {
  FakeHttps connect;
  // The replies are used in turn: the first call gets an empty list, the second a failure. The
  // definitions below follow the same pattern.
  connect.OnReplies("GET", "/platform/custom-fields/v1/standard-objects", {{200, "[]"}, {404, "{}"}});
  connect.OnReplies("GET", "/platform/custom-fields/v1/field-definitions",
                    {{200, R"([{"fieldTypeName": "String", "fieldName": "Shelf"}])"}, {401, "{}"}});
  connect.OnReplies("POST", kSearch, {{200, "[]"}});
  connect.OnReplies("POST", kSave, {{200, "{}"}});
  test::HeadlessProcess host({{"--connect-host", connect.Host(), "--connect-test-host", connect.Host(),
                               "--ca-file", FakeHttps::CaFile()}});
  ASSERT_TRUE(host.ready()) << host.StandardError();

  auto listed = host.Call("GetStandardObjects", "[1, true]");
  ASSERT_TRUE(listed.ok) << listed.error;
  EXPECT_EQ(listed.result, "[]");
  auto refused = host.Call("GetStandardObjects", "[1, true]");
  ASSERT_TRUE(refused.ok) << refused.error;
  // The call itself succeeds although the service answered 404. The null tells a failed read from
  // an empty list, which comes back as [].
  EXPECT_EQ(refused.result, "null");

  // The text null has four characters, so a longer result means that a list came back.
  ASSERT_EQ(host.Call("GetFieldDefinitions", R"([1, "gadget", true])").result.size() > 4, true);
  auto failed = host.Call("GetFieldDefinitions", R"([1, "gadget", true])");
  ASSERT_TRUE(failed.ok) << failed.error;
  EXPECT_EQ(failed.result, "null");

  // After the failed read nothing is missing: the row comes back as given, with no input appended.
  Json row = {{"row_id", 1}, {"inputs", {{{"column_number", 1}, {"name", "GadgetNo"}, {"type", "INT"},
                                          {"field_value", "4"}}}}};
  Json object = {{"standardObjectName", "gadget"}, {"standardObjectLabel", "Gadget"},
                 {"recordIdentifiers", {{"keyCount", 1}, {"keys", {{{"IdentityName", "GadgetNo"},
                                                                    {"IdentityType", "INT"}}}}}}};
  auto completed = host.Call("GetMissingChunkCurrentFieldData",
                             Json::array({{{"id", 1}}, false, Json::array({row}), object}).dump());
  ASSERT_TRUE(completed.ok) << completed.error;
  Json rows = Json::parse(completed.result);
  ASSERT_EQ(rows.size(), 1u);
  // The first read had named Shelf as a field of the gadget. One input here shows that the failed
  // second read left no definitions to complete the row from.
  EXPECT_EQ(rows[0]["inputs"].size(), 1u);
  // The caller sees only null, so the status code of the failed read is looked for in the host's
  // error output.
  EXPECT_NE(host.StandardError().find("GetFieldDefinitions: FetchFieldDefinitions: received non-200 response code: 401"),
            std::string::npos);
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
}  // namespace qv
