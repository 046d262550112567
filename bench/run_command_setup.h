// What the benchmarks of quelvorin-run share: a loopback HTTPS stand-in for Plex, a configuration folder
// with a credential "Plant" whose catalogue holds data source 31 ("Part Add": Part_No, Qty), a workbook of
// `rows` rows, and the command run to its end as a scheduler runs it, its output thrown away.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup.h"
#include "support/fake_https.h"
#include "support/fake_plex_client.h"
#include "support/temp_dir.h"
#include "workbook/xlsx_writer.h"

namespace qv::bench {

inline constexpr const char* kRunExecutePath = "/api/datasources/31/execute";

struct RunCommandSetup {
  qv::test::FakeHttps server;
  qv::test::TempDir folder;
  std::string config = folder.File("config").string();
  std::string workbook = folder.File("rows.xlsx").string();
};

// Made once; the caller registers the execute's handler on `server` (kRunExecutePath). Aborts when the
// folder cannot be made: a benchmark without it measures nothing.
inline RunCommandSetup* MakeRunCommandSetup(int rows) {
  auto* made = new RunCommandSetup;
  made->server.OnReplies("GET", "/api/datasources/search", {{200, R"([{"id":31,"name":"Part Add"}])"}});
  made->server.OnReplies("GET", "/api/datasources/31",
                         {{200, R"({"id":31,"name":"Part Add","inputs":[{"name":"Part_No","type":"string"},
                                    {"name":"Qty","type":"int","nullable":true}]})"}});
  if (!qv::test::PointPlexClientAt(made->server).ok()) std::abort();
  auto started = qv::StartUp(qv::StartupOptions{made->config});
  if (!started.ok()) std::abort();
  // Made whole: assigning the texts one by one into the new object drew GCC 12's false -Wrestrict at -O3.
  qv::Credentails plant{.Name = "Plant", .UserName = "u", .Password = "p", .ApiType = "Data Source"};
  auto key = started->app->CreateCredential(plant);
  if (!key.ok()) std::abort();
  plant.Id = *key;
  if (!started->app->SyncMetaForCredential(plant).ok()) std::abort();
  qv::CloseDown(*started);

  auto writer = qv::xlsx::XlsxWriter::Create();
  if (!writer.ok()) std::abort();
  auto& sheet = **writer;
  (void)sheet.SetSheetName("Upload Template");
  (void)sheet.SetTextAt(0, 0, "Part_No");
  (void)sheet.SetTextAt(0, 1, "Qty");
  for (int i = 1; i <= rows; ++i) {
    (void)sheet.SetTextAt(i, 0, "P-" + std::to_string(i));
    (void)sheet.SetNumberAt(i, 1, i);
  }
  if (!sheet.SaveAs(made->workbook).ok()) std::abort();
  return made;
}

// Runs `quelvorin-run send` of the workbook to test, with `extra` options, to its end; true when it exited 0
// (every row succeeded).
inline bool RunSendCommand(RunCommandSetup& setup, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> arguments = {QV_RUN_BINARY, "send", "--credential", "Plant", "--data-source", "31",
                                        "--workbook", setup.workbook, "--to", "test", "--quiet", "--config-dir",
                                        setup.config, "--plex-host", setup.server.Host(), "--plex-test-host",
                                        setup.server.Host(), "--ca-file", qv::test::FakeHttps::CaFile()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qv::bench
