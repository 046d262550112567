// The app's origin, which the window and the page module both check before they give a page an answer.
#include <gtest/gtest.h>

#include "shell/app_scheme.h"

namespace qv::shell {
namespace {

TEST(AppScheme, OnlyAddressesOfTheAppsOwnOriginAreTheApps) {
  const struct Case {
    const char* uri;
    bool app;
  } cases[] = {
      {"quelvorin://app/index.html", true},
      {"quelvorin://app/answer/0123abcd", true},
      {"quelvorin://app/", true},
      {"quelvorin://app", false},  // no path: not a page of it
      {"quelvorin://apple/index.html", false},
      {"quelvorin://app.example/index.html", false},
      {"quelvorin://app:8080/index.html", false},
      {"QUELVORIN://APP/index.html", false},
      {"http://127.0.0.1:9/quelvorin://app/", false},
      {"about:blank", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAppUri(c.uri), c.app) << (c.uri != nullptr ? c.uri : "(none)");
}

}  // namespace
}  // namespace qv::shell
