#pragma once
// The self-updater: asks the update server whether a newer release exists, downloads its package
// beside the installed program, checks the package's minisign signature against the built-in
// public key and only then puts it in the program's place, in one rename.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "vz/app/worker_pool.hpp"
#include "vz/config/app_config.hpp"
#include "vz/config/build_settings.hpp"
#include "vz/foundation/environment.hpp"
#include "vz/http/client.hpp"
#include "vz/shell/service.hpp"
#include "vz/shell/test_hooks.hpp"

namespace vz::shell {

struct UpdaterSettings {
  // "https://<update origin>/api/updates/voice/{{target}}/{{arch}}/{{current_version}}"
  std::string endpoint;
  // The Base64 form of a minisign public-key file (comment line, key line).
  std::string pubkey_base64;
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  // The installed program, replaced on install (a symbolic link is followed to the file itself).
  std::filesystem::path install_path;
  http::ClientOptions http;  // extra_root_ca: a test server's CA; the connect and idle limits
  // A package that grows past this is refused as it arrives (VZ_UPDATE_MAX_PACKAGE_BYTES).
  std::uint64_t max_package_bytes = config::build::kUpdateMaxPackageBytes;
  Environment env;           // proxies; the process's own when left empty
  // Where the network and file work runs; a pool of the service's own when none is given.
  std::shared_ptr<app::WorkerPool> pool;
};

inline constexpr std::string_view kUpdaterServiceName = "updater";

// Commands "check", "download", "install" and "download_and_install"; every one runs on the pool.
std::shared_ptr<Service> make_updater_service(UpdaterSettings settings);

// The settings the program runs with: the configuration's endpoint, public key and version, the
// running program as the install path, and the test hooks' update origin, key, extra root,
// package limit and HTTPS limits in builds that read them.
UpdaterSettings updater_settings_from_config(const config::AppConfig& config, const TestHooks& hooks,
                                             Environment env, std::shared_ptr<app::WorkerPool> pool);

// The processor architecture as the update endpoint names it ("x86_64", "aarch64", ...).
std::string_view updater_arch();

// Error texts. Each failure answers one of these prefixes followed by its detail.
inline constexpr char kCheckFailedPrefix[] = "update check failed: ";
inline constexpr char kInvalidManifestPrefix[] = "invalid update manifest: ";
inline constexpr char kDownloadFailedPrefix[] = "update download failed: ";
inline constexpr char kSignatureRejectedPrefix[] = "update signature rejected: ";
inline constexpr char kInvalidPublicKeyPrefix[] = "invalid update public key: ";
inline constexpr char kInstallFailedPrefix[] = "update install failed: ";

inline constexpr char kEndpointNotHttpsText[] = "the update endpoint is not an https address";
inline constexpr char kCurrentVersionInvalidText[] = "the current version is not a semantic version";
// "the package is larger than 536870912 bytes"
std::string package_too_large_text(std::uint64_t max_bytes);
// "signed as \"vezirivivur 0.1.0\", offered as \"vezirivivur 0.2.0\""
std::string signed_version_mismatch_text(std::string_view signed_comment, std::string_view offered_comment);
// "update handle 7 not found"
std::string unknown_handle_text(std::uint64_t rid);
// "update 0.2.0 has not been downloaded"
std::string not_downloaded_text(std::string_view version);

}  // namespace vz::shell
