// The argument lists the bridge refuses as too large to decode: a few megabytes of text each that would
// take many times that as records or trees. A million one-letter texts take about eight times their text's
// size as strings (the headers of GenerateResultExcelFile), a million empty rows about twenty-seven times
// (CheckDataRows), a million empty fields of one row some thirty-seven times, and a result cell of a million
// empty lists, held as a tree while it is printed, some sixteen times. The bridge's tests check the
// refusal; the arguments benchmark measures what the host holds while refusing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

struct OverBudgetCall {
  std::string shape;  // what the arguments hold, for the benchmark's figures
  std::string method;
  std::string arguments;  // the JSON list of arguments, as a page would post it
};

// A JSON list of `count` copies of `element`.
inline std::string ListOf(std::string_view element, int count) {
  std::string list = "[";
  list.reserve(count * (element.size() + 1) + 2);
  for (int i = 0; i < count; ++i) {
    if (i > 0) list += ',';
    list += element;
  }
  return list + "]";
}

inline std::vector<OverBudgetCall> OverBudgetCalls() {
  constexpr int kElements = 1000000;
  return {
      {"texts", "GenerateResultExcelFile", "[" + ListOf("\"a\"", kElements) + ",[]]"},
      {"empty rows", "CheckDataRows", "[" + ListOf("{}", kElements) + "]"},
      {"empty fields of a row", "CheckDataRows", "[[{\"inputs\":" + ListOf("{}", kElements) + "}]]"},
      {"a cell of empty lists", "GenerateResultExcelFile", "[[\"a\"],[{\"a\":" + ListOf("[]", kElements) + "}]]"},
  };
}

}  // namespace qv::test
