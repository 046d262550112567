/*
 * Overlays the host options that were given on the current host settings and stores them in one
 * call, leaving the other fields as they were.
 */
#include "headless/host_options.h"

#include "plex/host_settings.h"
#include "plex/http_client.h"

namespace qv::headless {

Status ApplyHostOptions(const Options& options) {
  HostSettings hosts = CurrentHostSettings();
  auto replace = [](std::string& target, const std::optional<std::string>& value) {
    if (value) target = *value;
  };
  replace(hosts.PlexDataSourceHost, options.plex_host);
  replace(hosts.PlexDataSourceTestHost, options.plex_test_host);
  replace(hosts.PlexColoHostSuffix, options.colo_suffix);
  replace(hosts.PlexColoTestHostSuffix, options.colo_test_suffix);
  replace(hosts.connectProductionHost, options.connect_host);
  replace(hosts.connectTestHost, options.connect_test_host);
  SetHostSettings(std::move(hosts));
  // The new hosts are already set when this fails; main then exits with status 2.
  if (options.ca_file) QV_TRY(SetExtraCaFile(options.ca_file->string()), "--ca-file: ");
  return Ok();
}

}  // namespace qv::headless
