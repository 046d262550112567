// The outcome of one row by the rule of the page that sent it, so the journal counts exactly as the page
// does: the upload page's Test and Production rules, and the custom fields page's rule.
#pragma once

#include <string_view>

#include "platform/json.h"
#include "records/environment.h"

namespace qv {

enum class OutcomeRule { kTest, kProduction, kCustomFields };

// The rule of a run: custom-field runs by theirs; a data-source run sent to Production by the Production
// rule; every other data-source run (Test, routines in either environment, test sends) by the Test rule.
OutcomeRule RuleOfRun(std::string_view kind, std::string_view standard_object, Environment environment);

// Whether a row whose send returned (`sent`, `answer`) succeeded. `answer` may be null (no answer).
bool RowSucceeded(OutcomeRule rule, bool sent, const Json& answer);

}  // namespace qv
