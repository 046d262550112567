/*
 * Keeps one process-wide set of host names behind a mutex, starting from the build's values on
 * first use. Reads hand out copies and a write replaces the whole set, with the colo suffixes
 * brought to their dotted form before storing.
 */
#include "plex/host_settings.h"

#include <mutex>

#include "plex/host_defaults.h"

namespace qv {
namespace {

// An empty suffix stays empty; "on.x" becomes ".on.x".
std::string WithLeadingDot(std::string suffix) {
  if (!suffix.empty() && suffix.front() != '.') suffix.insert(suffix.begin(), '.');
  return suffix;
}

HostSettings Normalised(HostSettings settings) {
  settings.PlexColoHostSuffix = WithLeadingDot(std::move(settings.PlexColoHostSuffix));
  settings.PlexColoTestHostSuffix = WithLeadingDot(std::move(settings.PlexColoTestHostSuffix));
  return settings;
}

struct Current {
  std::mutex mutex;
  HostSettings settings = Normalised(BuiltInHostSettings());
};

Current& CurrentState() {
  static Current current;
  return current;
}

}  // namespace

HostSettings BuiltInHostSettings() {
  return HostSettings{
      .PlexDataSourceHost = kBuiltInPlexHost,
      .PlexDataSourceTestHost = kBuiltInPlexTestHost,
      .PlexColoHostSuffix = kBuiltInColoSuffix,
      .PlexColoTestHostSuffix = kBuiltInColoTestSuffix,
      .connectProductionHost = kBuiltInConnectHost,
      .connectTestHost = kBuiltInConnectTestHost,
  };
}

HostSettings CurrentHostSettings() {
  Current& current = CurrentState();
  std::lock_guard lock(current.mutex);
  // The copy is made before the guard is released, so a reader never sees a half-replaced set.
  return current.settings;
}

void SetHostSettings(HostSettings settings) {
  Current& current = CurrentState();
  HostSettings normalised = Normalised(std::move(settings));
  std::lock_guard lock(current.mutex);
  current.settings = std::move(normalised);
}

}  // namespace qv
