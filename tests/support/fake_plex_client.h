// Points this process's HTTP client at a FakeHttps standing in for Plex: the fake's CA trusted, and the
// production and test data-source hosts both the fake's 127.0.0.1:PORT (colo hosts are left as they were).
// Header-only, so that only the programs that link the Plex client need it.
#pragma once

#include "platform/error_or.h"
#include "plex/host_settings.h"
#include "plex/http_client.h"
#include "support/fake_https.h"

namespace qv::test {

inline Status PointPlexClientAt(const FakeHttps& server) {
  QV_TRY(SetExtraCaFile(FakeHttps::CaFile()));
  HostSettings hosts = CurrentHostSettings();
  hosts.PlexDataSourceHost = server.Host();
  hosts.PlexDataSourceTestHost = server.Host();
  SetHostSettings(hosts);
  return Ok();
}

}  // namespace qv::test
