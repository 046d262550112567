// A row sent through the real quelvorin-headless host: the front-end receives the Result with its members
// in field order and the members of Plex's answer, at every depth, in ascending byte order of their keys.
#include <gtest/gtest.h>

#include "support/fake_https.h"
#include "support/headless_process.h"

namespace qv {
namespace {

TEST(HeadlessSendTest, ResultKeysArriveSortedWhateverOrderPlexUsed) {
  test::FakeHttps plex;
  plex.OnReplies("POST", "/api/datasources/31/execute",
                 {{200, R"({"zeta":1,"Beta":{"y":true,"x":[{"b":2,"a":1}]},"alpha":"first","_under":null})"}});
  test::HeadlessProcess::Settings settings;
  settings.arguments = {"--plex-host", plex.Host(), "--plex-test-host", plex.Host(), "--ca-file",
                        test::FakeHttps::CaFile()};
  test::HeadlessProcess host(settings);
  ASSERT_TRUE(host.ready());

  auto created = host.Call("CreateCredential",
                           R"([{"name":"Plant","user_name":"u","password":"p","api_type":"Data Source"}])");
  ASSERT_TRUE(created.ok) << created.error;
  const std::string row = R"({"row_id":4,"inputs":[{"name":"Qty","type":"int","nullable":true,"field_value":"5"}]})";
  auto sent = host.Call("SendTransactionToTest", "[" + row + ",{\"id\":" + created.result + "},{\"id\":31}]");
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_EQ(sent.result,
            R"({"input_row":{"row_id":4,"inputs":[{"column_number":0,"name":"Qty","type":"int","required":false,)"
            R"("nullable":true,"field_value":"5"}],"outputs":null,"columns":null},"sent":true,)"
            R"("result":{"Beta":{"x":[{"a":1,"b":2}],"y":true},"_under":null,"alpha":"first","zeta":1}})");
  ASSERT_EQ(plex.Requests().size(), 1u);
  EXPECT_EQ(plex.Requests()[0].body, R"({"Qty": 5})");
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
}  // namespace qv
