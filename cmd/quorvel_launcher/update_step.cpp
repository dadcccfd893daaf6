#include "cmd/quorvel_launcher/update_step.h"

#include "internal/buildinfo/buildinfo.h"
#include "internal/buildinfo/release_keys.h"
#include "internal/https/access_token.h"
#include "internal/logger/logger.h"
#include "internal/update/manager.h"
#include "internal/update/release.h"

namespace quorvel::launcher {
namespace {

// The build setting QUORVEL_INSTALL_SCOPE.
#if defined(QUORVEL_INSTALL_SCOPE_release)
constexpr update::InstallScope kInstallScope = update::InstallScope::Release;
#elif defined(QUORVEL_INSTALL_SCOPE_exe)
constexpr update::InstallScope kInstallScope = update::InstallScope::Exe;
#else
#error "QUORVEL_INSTALL_SCOPE_exe or QUORVEL_INSTALL_SCOPE_release must be defined"
#endif

}  // namespace

UpdateOutcome RunUpdateStep(const std::string& installDir, const std::string& baseURL,
                            const std::string& ownerRepo,
                            const std::string& assetName) {
  // A token that cannot be sent ends the step before any request: a request without it would
  // only meet the private server's 404.
  const Result<std::string> token = https::ReadAccessToken(
      {.environmentVariable = std::string(buildinfo::TokenEnvironmentVariable),
       .credentialTarget = std::string(buildinfo::TokenCredential)});
  if (!token) {
    logger::Print("auto update skipped: " + token.error().message);
    return {};
  }
  // Each request gets the default HTTP settings. Both records live until the step returns,
  // which is as long as anything uses them.
  const update::Client client{.BaseURL = baseURL,
                              .accessToken = *token,
                              .systemProxy = buildinfo::SystemProxy};
  const update::Manager manager{.Client = &client,
                                .OwnerRepo = ownerRepo,
                                .AssetName = assetName,
                                .CurrentLabel = std::string(buildinfo::Version),
                                .releaseKeys = buildinfo::ReleaseKeys,
                                .scope = kInstallScope,
                                .order = buildinfo::SemVerOrder ? update::VersionOrder::SemVer
                                                                : update::VersionOrder::Any,
                                .prereleaseChannel = buildinfo::PrereleaseChannel,
                                .requireTagSignature = buildinfo::RequireTagSignature,
                                .keepPrevious = WatchesFirstStart()};
  // Whether or not something was installed, the start goes on.
  UpdateOutcome outcome;
  const Result<bool> updated = update::CheckAndUpdateIn(manager, installDir, outcome.lock);
  if (!updated) {
    logger::Print("auto update skipped: " + updated.error().message);
  }
  outcome.installed = updated.value_or(false);
  if (!(outcome.installed && manager.keepPrevious)) {
    outcome.lock.reset();
  }
  return outcome;
}

bool WatchesFirstStart() { return kHealthWindow.count() > 0; }

update::InstallScope InstallScopeOfBuild() { return kInstallScope; }

}  // namespace quorvel::launcher
