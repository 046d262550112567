// The front end's typed list of methods (frontend/src/bridge/api.ts) against the table the bridge calls
// through: a method missing from the types cannot be called with checked arguments, and a typed method
// missing from the table fails only at run time.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/method_table.h"

namespace qv {
namespace {

// The member names of `export interface Methods { ... }`, each a line "  Name: ...".
std::set<std::string> TypedMethods(const std::string& text) {
  const std::string opening = "export interface Methods {\n";
  const auto begin = text.find(opening);
  if (begin == std::string::npos) return {};
  const auto end = text.find("\n}", begin);
  const std::string body = text.substr(begin + opening.size(), end - begin - opening.size());
  std::set<std::string> names;
  const std::regex member(R"(^  ([A-Za-z]+):)", std::regex::multiline);
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

TEST(ApiTypes, TypeEveryMethodOfTheTableAndNoOther) {
  std::ifstream file(std::string(QV_FIXTURES_DIR) + "/../../frontend/src/bridge/api.ts");
  ASSERT_TRUE(file) << "frontend/src/bridge/api.ts not found";
  std::stringstream text;
  text << file.rdbuf();
  const std::set<std::string> typed = TypedMethods(text.str());
  ASSERT_FALSE(typed.empty()) << "no Methods interface in api.ts";

  std::set<std::string> exported;
  for (const std::string& name : MethodTable::Exported().Names()) exported.insert(name);
  for (const std::string& name : exported) EXPECT_TRUE(typed.count(name)) << name << " is not typed in api.ts";
  for (const std::string& name : typed) EXPECT_TRUE(exported.count(name)) << name << " is typed but not exported";
}

}  // namespace
}  // namespace qv
