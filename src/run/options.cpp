/*
 * Turns the argument list into a RunOptions, or into the first error met. One pass sorts arguments
 * into flags, options with values, host options and positional words, checks each value's form and
 * notes the names in `given`. Only then does CheckCommand hold that set against the command's
 * rule, so options may stand before or after the command. A new option therefore needs several
 * entries: a flag in kFlags and SetFlag, an option with a value in the `known` test and SetValue,
 * and either one in the rule of each command that takes it.
 */
#include "run/options.h"

#include <charconv>
#include <functional>
#include <map>
#include <set>

namespace qv::run {

const char* const kRunUsage =
    "usage: quelvorin-run send          --credential NAME --data-source NAME|ID --workbook FILE --to test|production\n"
    "       quelvorin-run routine       --credential NAME --routine NAME --workbook ORDER=FILE [--workbook ORDER=FILE ...]\n"
    "                                   --to test|production\n"
    "       quelvorin-run custom-fields --credential NAME --object NAME --workbook FILE --to test|production\n"
    "       quelvorin-run resume RUN_ID [--include-unknown]\n"
    "       quelvorin-run runs [--limit N]\n"
    "       quelvorin-run run RUN_ID\n"
    "       quelvorin-run credentials\n"
    "       quelvorin-run routines\n"
    "       quelvorin-run --help | --version\n"
    "\n"
    "Sending: [--yes] [--skip-errors] [--lanes N] [--results FILE] [--failed-rows FILE] [--json] [--quiet]\n"
    "  --yes           needed with --to production\n"
    "  --skip-errors   leave out the rows the check finds errors in\n"
    "  --lanes N       send up to N rows at once (1, 2, 4 or 8; default 1); only for rows that do not depend\n"
    "                  on each other, as they may reach Plex in another order (not custom-fields)\n"
    "  --results FILE  write the result workbook of the run\n"
    "  --failed-rows FILE  write an upload workbook of the rows that failed\n"
    "  --json          print one JSON summary on standard output\n"
    "  --quiet         no progress, only errors\n"
    "Resuming a stopped or interrupted run sends the rows it never sent, in order; rows whose outcome is\n"
    "unknown are listed and sent only with --include-unknown. Production runs need --yes.\n"
    "Every command: [--verbose] [--config-dir DIR] [--plex-host H] [--plex-test-host H] [--colo-suffix S]\n"
    "  [--colo-test-suffix S] [--connect-host H] [--connect-test-host H] [--ca-file PEM]\n"
    "  --verbose       the program's log (start-up, files saved, retries) on standard error\n"
    "\n"
    "Exit status: 0 every row succeeded; 1 some rows failed or were skipped; 2 usage (bad or missing options,\n"
    "production without --yes); 3 could not start (credential, data source, routine, workbook, keyring, Plex\n"
    "refused the description); 4 stopped by a signal; 5 some rows' outcome unknown.\n";

namespace {

// What each command takes. `needs` must all be given; anything outside `takes` and `needs` is refused.
struct CommandRule {
  std::set<std::string> needs;
  std::set<std::string> takes;
  bool run_id = false;  // takes one RUN_ID argument
};

const std::set<std::string> kSendOptions = {"--yes", "--skip-errors", "--results", "--failed-rows", "--json",
                                            "--quiet"};
// Commands that send rows one by one, and so may send several at once.
const std::set<std::string> kLanedSendOptions = [] {
  // Works on a copy, so kSendOptions stays without --lanes for custom-fields, which uses it as it
  // is.
  std::set<std::string> options = kSendOptions;
  options.insert("--lanes");
  return options;
}();

const std::map<std::string, CommandRule>& Commands() {
  // An entry that leaves out the third value keeps run_id false, so a second positional word is
  // accepted for resume and run alone.
  static const std::map<std::string, CommandRule> commands = {
      {"send", {{"--credential", "--data-source", "--workbook", "--to"}, kLanedSendOptions}},
      {"routine", {{"--credential", "--routine", "--workbook", "--to"}, kLanedSendOptions}},
      {"custom-fields", {{"--credential", "--object", "--workbook", "--to"}, kSendOptions}},
      {"resume", {{}, {"--include-unknown", "--yes", "--lanes", "--results", "--failed-rows", "--json", "--quiet"}, true}},
      {"runs", {{}, {"--limit", "--json"}}},
      {"run", {{}, {"--json"}, true}},
      {"credentials", {{}, {"--json"}}},
      {"routines", {{}, {"--json"}}},
  };
  return commands;
}

// The loopback host's own options: handed to its parser, which checks them.
const std::set<std::string> kHostOptions = {"--config-dir",     "--plex-host",    "--plex-test-host",
                                            "--colo-suffix",    "--colo-test-suffix", "--connect-host",
                                            "--connect-test-host", "--ca-file"};

// Names listed here never use up the next argument as a value.
const std::set<std::string> kFlags = {"--yes",  "--skip-errors", "--json",           "--quiet",
                                      "--help", "--version",     "--include-unknown", "--verbose"};

ErrorOr<int64_t> PositiveNumber(const std::string& value) {
  int64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole text must be digits: "12x" stops early and is refused, as are a leading space or
  // plus sign and a number too large for int64_t. "-5" parses but fails the last test. The message
  // has no subject because callers put the option's name before it.
  if (error != std::errc() || end != value.data() + value.size() || number <= 0) {
    return Error{"must be a whole number above 0, not \"" + value + "\""};
  }
  return number;
}

// Errors are fragments that ParseRunOptions completes with the option's name, as in "--to: must be
// test or production". A name without a branch here would be accepted and dropped silently.
Status SetValue(RunOptions& options, const std::string& name, const std::string& value) {
  if (value.empty()) return Error{"is empty"};
  if (name == "--credential") options.credential = value;
  if (name == "--data-source") options.data_source = value;
  if (name == "--routine") options.routine = value;
  if (name == "--object") options.object = value;
  if (name == "--results") options.results = value;
  if (name == "--failed-rows") options.failed_rows = value;
  // Repeats are collected without complaint, since only CheckCommand knows whether the command
  // takes more than one.
  if (name == "--workbook") options.workbooks.push_back(value);
  if (name == "--limit") options.limit = QV_TRY_VALUE(PositiveNumber(value));
  if (name == "--lanes") {
    if (value != "1" && value != "2" && value != "4" && value != "8") {
      return Error{"must be 1, 2, 4 or 8, not \"" + value + "\""};
    }
    // The check above leaves a single digit, so subtracting '0' gives the number: "8" becomes 8.
    options.lanes = value[0] - '0';
  }
  if (name == "--to") {
    if (value == "test") {
      options.to = Environment::kTest;
    } else if (value == "production") {
      options.to = Environment::kProduction;
    } else {
      return Error{"must be test or production, not \"" + value + "\""};
    }
  }
  return Ok();
}

void SetFlag(RunOptions& options, const std::string& name) {
  if (name == "--yes") options.yes = true;
  if (name == "--skip-errors") options.skip_errors = true;
  if (name == "--json") options.json = true;
  if (name == "--quiet") options.quiet = true;
  if (name == "--help") options.help = true;
  if (name == "--version") options.version = true;
  if (name == "--include-unknown") options.include_unknown = true;
  if (name == "--verbose") options.verbose = true;
}

// A routine's workbooks are ORDER=FILE, each step at most once.
Status SplitStepWorkbooks(RunOptions& options) {
  std::set<int64_t> orders;
  for (const std::string& given : options.workbooks) {
    // Splits at the first equals sign, so a path may contain more of them: "2=a=b.xlsx" is step 2
    // with the file "a=b.xlsx".
    const auto equals = given.find('=');
    if (equals == std::string::npos) return Error{"--workbook: must be ORDER=FILE, not \"" + given + "\""};
    StepWorkbook step;
    step.order = QV_TRY_VALUE(PositiveNumber(given.substr(0, equals)), "--workbook: the step's order ");
    step.path = given.substr(equals + 1);
    if (step.path.empty()) return Error{"--workbook: " + given + ": the file is empty"};
    // Compares parsed numbers rather than text, so "2=" and "02=" count as the same step.
    if (!orders.insert(step.order).second) {
      return Error{"--workbook: step " + std::to_string(step.order) + " is given twice"};
    }
    options.step_workbooks.push_back(std::move(step));
  }
  // From here on a routine's files are found in step_workbooks alone.
  options.workbooks.clear();
  return Ok();
}

Status CheckCommand(RunOptions& options, const std::set<std::string>& given) {
  auto command = Commands().find(options.command);
  if (command == Commands().end()) return Error{"unknown command " + options.command};
  const CommandRule& rule = command->second;
  for (const std::string& name : given) {
    // Host options and --verbose pass for every command, so they appear in no rule.
    if (kHostOptions.count(name) || name == "--verbose" || rule.needs.count(name) || rule.takes.count(name)) continue;
    return Error{options.command + " does not take " + name};
  }
  // Names come in sorted order, so with several missing the alphabetically first is reported.
  for (const std::string& name : rule.needs) {
    if (!given.count(name)) return Error{options.command + " needs " + name};
  }
  if (rule.run_id && !options.run_id) return Error{options.command + " needs a RUN_ID"};
  // An unset `to` equals neither environment, so commands without --to pass, resume among them.
  if (options.to == Environment::kProduction && !options.yes) return Error{"sending to production needs --yes"};
  // Has to come before the count below, as a routine may bring one workbook per step.
  if (options.command == "routine") return SplitStepWorkbooks(options);
  // The other sending commands also need --workbook, so they end up with exactly one and may read
  // workbooks[0].
  if (options.workbooks.size() > 1) return Error{options.command + " takes one --workbook"};
  return Ok();
}

}  // namespace

ErrorOr<RunOptions> ParseRunOptions(const std::vector<std::string>& arguments) {
  RunOptions options;
  std::set<std::string> given;
  std::vector<std::string> host_arguments;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    // Tests the start of the argument only; a word with a single dash counts as positional.
    if (name.rfind("--", 0) != 0) {
      positional.push_back(name);
      continue;
    }
    std::optional<std::string> value;
    // "--to=test" and "--to test" mean the same. The cut is at the first equals sign, so
    // "--workbook=1=a.xlsx" leaves "1=a.xlsx" as the value.
    if (auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (kFlags.count(name)) {
      if (value) return Error{name + " takes no value"};
      SetFlag(options, name);
      if (name != "--help" && name != "--version") given.insert(name);
      continue;
    }
    const bool host = kHostOptions.count(name) > 0;
    const bool known = host || name == "--credential" || name == "--data-source" || name == "--routine" ||
                       name == "--object" || name == "--results" || name == "--failed-rows" ||
                       name == "--workbook" || name == "--limit" || name == "--to" || name == "--lanes";
    if (!known) return Error{"unknown option " + arguments[i]};
    if (!value) {
      if (i + 1 >= arguments.size()) return Error{name + " needs a value"};
      // The next argument is taken whatever it looks like, so a value may itself begin with
      // dashes; advancing `i` keeps it from being read again as an option.
      value = arguments[++i];
    }
    // Only --workbook may repeat among options with values. Flags left the loop earlier, so giving
    // one twice does no harm.
    if (!given.insert(name).second && name != "--workbook") return Error{name + " is given twice"};
    if (host) {
      // Passed on as name and value in turn, whichever way the user wrote them.
      host_arguments.push_back(name);
      host_arguments.push_back(*value);
    } else if (Status set = SetValue(options, name, *value); !set.ok()) {
      return set.error().Wrap(name + ": ");
    }
  }
  // Runs before the help return, so a bad host option is refused even next to --help.
  options.hosts = QV_TRY_VALUE(headless::ParseOptions(host_arguments));
  // Help and version need no command, so they return before one is asked for.
  if (options.help || options.version) return options;

  if (positional.empty()) return Error{"no command given"};
  options.command = positional[0];
  if (positional.size() > 2) return Error{"unexpected argument " + positional[2]};
  if (positional.size() == 2) {
    auto command = Commands().find(options.command);
    // An unknown command followed by a second word is reported here as an unexpected argument;
    // alone, it reaches CheckCommand and is named as unknown.
    if (command == Commands().end() || !command->second.run_id) return Error{"unexpected argument " + positional[1]};
    options.run_id = QV_TRY_VALUE(PositiveNumber(positional[1]), "RUN_ID: ");
  }
  QV_TRY(CheckCommand(options, given));
  return options;
}

}  // namespace qv::run
