// Stamps that the build sets from outside the source: the launcher's version label, the build
// time and the defaults of the options. Their values live in a file generated into the
// build tree, so changing a stamp recompiles one source file.
#pragma once

#include <string_view>

namespace quorvel::buildinfo {

// The launcher's version label, for example "v0.1.1" (cache setting QUORVEL_VERSION).
extern const std::string_view Version;

// The build's date and time in UTC, "2026-06-23T17:10:00Z" form; the configure time, or
// SOURCE_DATE_EPOCH when set, unless QUORVEL_BUILD_TIME names one. The launcher never reads it.
extern const std::string_view BuildTime;

// The HTTPS root URL of the product's Gitea server, the default of the base-url option
// (cache setting QUORVEL_DEFAULT_BASE_URL).
extern const std::string_view DefaultBaseURL;

// The default of the repo option, "OWNER/REPO" (cache setting QUORVEL_DEFAULT_REPO).
extern const std::string_view DefaultRepo;

// The default of the asset option, the release asset's name (cache setting QUORVEL_DEFAULT_ASSET).
extern const std::string_view DefaultAsset;

// Only a higher semantic version is an update (cache setting QUORVEL_VERSION_ORDER=semver); false:
// any tag that differs from the installed one ("any").
extern const bool SemVerOrder;

// The release is the highest version of the first page of the release list, pre-releases
// included (cache setting QUORVEL_CHANNEL=prerelease); false: the server's latest ("stable").
extern const bool PrereleaseChannel;

// An archive needs a signed statement that names its release tag (cache setting
// QUORVEL_REQUIRE_TAG_SIGNATURE); false: an archive-only signature is enough.
extern const bool RequireTagSignature;

// The application's file name in the install directory and in a release archive, "quorvel.exe"
// unless the cache setting QUORVEL_APP_EXE names another.
extern const std::string_view AppExe;

// Where the launcher reads an access token for a private server when it runs: the name of an
// environment variable (QUORVEL_TOKEN_ENV) and the target name of a Windows Credential Manager
// generic credential (QUORVEL_TOKEN_CREDENTIAL); empty: that source is not used.
extern const std::string_view TokenEnvironmentVariable;
extern const std::string_view TokenCredential;

// Whether the system's proxy settings apply where no proxy variable is set (QUORVEL_SYSTEM_PROXY;
// Windows only, the host build has none).
extern const bool SystemProxy;

}  // namespace quorvel::buildinfo
