// The hosts every Plex request goes to.
//
// Built-in values come from the build (CMake cache variables QV_PLEX_HOST, QV_PLEX_TEST_HOST, QV_COLO_SUFFIX,
// QV_COLO_TEST_SUFFIX, QV_CONNECT_HOST, QV_CONNECT_TEST_HOST). quelvorin-headless and tests replace them
// with SetHostSettings(), normally once before the first request. Every value is host[:port] without scheme
// or path; requests always use HTTPS. The colo suffixes begin with a dot (one is added when missing), so a
// colo host is the colo name followed directly by its suffix ("acme" + ".on.plex.com").
//
// Reading and replacing are safe from any thread; a request uses the values current when it was built.
#pragma once

#include <string>

namespace qv {

struct HostSettings {
  std::string PlexDataSourceHost;      // catalogue, descriptions, production executes without colo name
  std::string PlexDataSourceTestHost;  // test executes without colo name
  std::string PlexColoHostSuffix;      // after the colo name: catalogue, descriptions, production executes
  std::string PlexColoTestHostSuffix;  // after the colo name: test executes
  std::string connectProductionHost;   // Plex Connect custom-fields interface, production
  std::string connectTestHost;         // Plex Connect custom-fields interface, test
};

// The values fixed when the program was built.
HostSettings BuiltInHostSettings();

// The values in force now (a copy).
HostSettings CurrentHostSettings();

// Replaces every value at once; colo suffixes without a leading dot get one.
void SetHostSettings(HostSettings settings);

}  // namespace qv
