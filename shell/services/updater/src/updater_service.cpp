/*
 * Serves the updater's commands: "check", "download", "download_and_install" and "install". Each
 * command's work runs on a WorkerPool transfer lane through run_on_pool, and the work captures a
 * shared_ptr to Core, so it still has its state if the service is gone. Core::check fetches and
 * reads the manifest, files the offered Release under a new numeric rid and answers with a JSON
 * handle; Core::download looks that rid up, checks key, signed version and package, and then
 * either installs at once or parks the verified StagedFile in the entry for a later `install`.
 * updater_settings_from_config builds the settings from the app's config and test hooks.
 */
#include "vz/shell/updater_service.hpp"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "manifest.hpp"
#include "minisign.hpp"
#include "package.hpp"
#include "vz/app/args.hpp"
#include "vz/foundation/user_folders.hpp"

namespace vz::shell {

namespace fs = std::filesystem;
using namespace updater;

namespace {

// The check's answer: a manifest's body, kept to what a manifest can be. Other statuses stop at
// their headers; their bodies are of no use.
class ManifestCollector final : public http::ResponseHandler {
 public:
  Status on_headers(long status) override {
    // 204 is accepted as "no update"; any other status is refused at its headers, so its body is
    // never read.
    if (status != 200 && status != 204) return err(http_status_text(status));
    return {};
  }
  Status on_body(std::string_view piece) override {
    // Checked before appending, so the body never grows past kMaxManifestBytes: with 1048570 bytes
    // held, a 10-byte piece is refused.
    if (body.size() + piece.size() > kMaxManifestBytes) {
      too_large = true;
      return err("too large");
    }
    body.append(piece);
    return {};
  }
  std::string body;
  bool too_large = false;
};

// What the service knows; shared with the tasks on the pool, which may outlive the service.
class Core {
 public:
  explicit Core(UpdaterSettings settings) : settings_(with_environment(std::move(settings))) {}

  Result<JsonText> check() {
    auto current = config::parse_semver(settings_.current_version);
    if (!current) {
      return err(kCheckFailedPrefix + std::string(kCurrentVersionInvalidText) + ": \"" + settings_.current_version + "\"");
    }
    auto url = http::parse_url(
        fill_endpoint(settings_.endpoint, settings_.target, settings_.arch, settings_.current_version));
    // The template is filled before parsing; any scheme other than https is refused.
    if (!url || url->scheme != "https") return err(kCheckFailedPrefix + std::string(kEndpointNotHttpsText));

    ManifestCollector collector;
    auto status = http::https_get(*url, collector, settings_.http, settings_.env);
    // Checked before the status: the refusal from on_body surfaces as a failed request, and this
    // flag lets the message say why.
    if (collector.too_large) {
      return err(kInvalidManifestPrefix + std::string("larger than ") + std::to_string(kMaxManifestBytes) + " bytes");
    }
    if (!status) return err(kCheckFailedPrefix + status.error());
    VZ_TRY(auto release, read_check_answer(*status, collector.body, *current));
    // No newer release answers JSON null.
    if (!release) return app::kJsonNull;

    nlohmann::json handle = {
        {"currentVersion", settings_.current_version},
        {"version", release->version},
        {"date", release->pub_date ? nlohmann::json(*release->pub_date) : nlohmann::json(nullptr)},
        {"body", release->notes ? nlohmann::json(*release->notes) : nlohmann::json(nullptr)},
    };
    // m_ is taken only to file the entry, after the network work, so concurrent checks do not wait
    // on each other.
    std::lock_guard<std::mutex> g(m_);
    // rids start at 1 and only grow, and this file erases no entry, so each check makes a new
    // handle, even for a version already offered.
    const std::uint64_t rid = next_rid_++;
    handle["rid"] = rid;
    entries_.emplace(rid, Entry{std::move(*release), nullptr, {}});
    return handle.dump();
  }

  // Downloads and verifies; then installs, or keeps the verified file for `install`.
  Result<JsonText> download(std::uint64_t rid, ChannelSender& progress, bool install_now) {
    // work_m_ is held for the whole download, so another download or an install waits, while m_ is
    // taken only briefly and checks go on.
    std::lock_guard<std::mutex> work(work_m_);
    // A copy of the release, so the download needs no lock on the entries.
    VZ_TRY(Release release, find(rid));
    auto key = parse_public_key(settings_.pubkey_base64);
    if (!key) return err(kInvalidPublicKeyPrefix + key.error());
    // Key, signed version, target and staged file are all settled before a byte is downloaded; a
    // signature made for another version costs no transfer.
    VZ_TRY_STATUS(check_signed_version(release));
    VZ_TRY(fs::path target, resolve_install_target(settings_.install_path));
    VZ_TRY(auto staged, StagedFile::create_beside(target));
    VZ_TRY_STATUS(download_verified(release, *key, *staged, settings_.max_package_bytes, settings_.http, settings_.env,
                                    progress));
    if (install_now) {
      // After a successful put_in_place the staged file is marked placed, so leaving this scope
      // does not unlink it.
      VZ_TRY_STATUS(staged->put_in_place(target));
      return app::kJsonNull;
    }
    std::lock_guard<std::mutex> g(m_);
    // find succeeded above and this file erases no entry, so `it` is valid.
    auto it = entries_.find(rid);
    // Replacing an earlier StagedFile destroys it, which unlinks its file.
    it->second.staged = std::move(staged);  // an earlier download of this release is removed
    it->second.target = std::move(target);
    return app::kJsonNull;
  }

  // The staged file is taken out of its entry under m_, so a second install of the same rid
  // reports it as not downloaded.
  Result<JsonText> install(std::uint64_t rid) {
    std::lock_guard<std::mutex> work(work_m_);
    std::unique_ptr<StagedFile> staged;
    fs::path target;
    {
      std::lock_guard<std::mutex> g(m_);
      auto it = entries_.find(rid);
      if (it == entries_.end()) return err(unknown_handle_text(rid));
      if (!it->second.staged) return err(not_downloaded_text(it->second.release.version));
      staged = std::move(it->second.staged);
      target = std::move(it->second.target);
    }
    // A failed install removes the staged file; a retry downloads again.
    VZ_TRY_STATUS(staged->put_in_place(target));
    return app::kJsonNull;
  }

 private:
  struct Entry {
    Release release;
    std::unique_ptr<StagedFile> staged;  // verified, waiting for `install`
    fs::path target;
  };

  static UpdaterSettings with_environment(UpdaterSettings s) {
    // A missing environment falls back to the process's own.
    if (!s.env) s.env = process_environment();
    return s;
  }

  Result<Release> find(std::uint64_t rid) {
    std::lock_guard<std::mutex> g(m_);
    auto it = entries_.find(rid);
    if (it == entries_.end()) return err(unknown_handle_text(rid));
    return it->second.release;
  }

  const UpdaterSettings settings_;
  std::mutex m_;  // entries_, next_rid_
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_rid_ = 1;
  // One download or install at a time, so two never race to replace the program.
  std::mutex work_m_;
};

// Network work runs on the pool's transfer lane; a task the pool cannot run is answered with
// the pool's reason.
void run_on_pool(app::WorkerPool& pool, Reply reply, std::function<Result<JsonText>()> work) {
  // Both the task and the pool's failure callback capture the reply, so it is shared.
  auto shared = std::make_shared<Reply>(std::move(reply));
  pool.submit(
      app::Lane::Transfer, [shared, work = std::move(work)] { (*shared)(work()); },
      [shared](std::string error) { (*shared)(err(std::move(error))); });
}

class UpdaterService final : public Service {
 public:
  explicit UpdaterService(UpdaterSettings settings)
      : pool_(settings.pool ? settings.pool : std::make_shared<app::WorkerPool>()),
        core_(std::make_shared<Core>(std::move(settings))) {
    // `this` is captured only to reach pool_; the work itself holds core_ by value.
    commands_.add("check", [this](const ServiceCall&, Reply reply) {
      run_on_pool(*pool_, std::move(reply), [core = core_] { return core->check(); });
    });
    commands_.add_decoded<std::uint64_t>("install", release_id, [this](std::uint64_t rid, const ServiceCall&, Reply reply) {
      run_on_pool(*pool_, std::move(reply), [core = core_, rid] { return core->install(rid); });
    });
    // Both download commands share one decoder and handler and differ only in install_now.
    for (const bool install_now : {false, true}) {
      commands_.add_decoded<Download>(
          install_now ? "download_and_install" : "download", decode_download,
          [this, install_now](Download d, const ServiceCall&, Reply reply) {
            run_on_pool(*pool_, std::move(reply), [core = core_, d = std::move(d), install_now] {
              return core->download(d.rid, *d.channel, install_now);
            });
          });
    }
  }

  std::string_view name() const override { return kUpdaterServiceName; }
  const ServiceCommands& commands() const override { return commands_; }

 private:
  struct Download {
    std::uint64_t rid = 0;
    std::shared_ptr<ChannelSender> channel;
  };

  // The release that a check answered, by its `rid`.
  static Result<std::uint64_t> release_id(const ServiceCall& call) {
    VZ_TRY(auto rid, app::take_optional_u64(call.args, call.command, "rid"));
    // rid is optional when read, so its absence is reported here as a missing key.
    if (!rid) return err(app::missing_key_error(call.command, "rid"));
    return *rid;
  }

  static Result<Download> decode_download(const ServiceCall& call) {
    VZ_TRY(auto rid, release_id(call));
    // "onEvent" is the channel that the progress messages go to.
    VZ_TRY(auto channel, call.channel("onEvent"));
    return Download{rid, std::move(channel)};
  }

  ServiceCommands commands_;
  std::shared_ptr<app::WorkerPool> pool_;
  std::shared_ptr<Core> core_;
};

std::string replace_origin(const std::string& endpoint, std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  const std::size_t scheme_end = endpoint.find("://");
  // With no "://", the whole endpoint is treated as a path after the origin.
  if (scheme_end == std::string::npos) return origin + endpoint;
  const std::size_t path = endpoint.find('/', scheme_end + 3);
  // An endpoint with no path becomes the bare origin.
  return origin + (path == std::string::npos ? std::string() : endpoint.substr(path));
}

}  // namespace

std::shared_ptr<Service> make_updater_service(UpdaterSettings settings) {
  return std::make_shared<UpdaterService>(std::move(settings));
}

std::string unknown_handle_text(std::uint64_t rid) { return "update handle " + std::to_string(rid) + " not found"; }

std::string package_too_large_text(std::uint64_t max_bytes) {
  return "the package is larger than " + std::to_string(max_bytes) + " bytes";
}

std::string signed_version_mismatch_text(std::string_view signed_comment, std::string_view offered_comment) {
  return "signed as \"" + std::string(signed_comment) + "\", offered as \"" + std::string(offered_comment) + "\"";
}

std::string not_downloaded_text(std::string_view version) {
  return "update " + std::string(version) + " has not been downloaded";
}

std::string_view updater_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

UpdaterSettings updater_settings_from_config(const config::AppConfig& config, const TestHooks& hooks,
                                             Environment env, std::shared_ptr<app::WorkerPool> pool) {
  UpdaterSettings s;
  const nlohmann::json& plugins = config.plugins;
  // Missing or wrongly typed keys leave the defaults; only the first endpoint is used.
  if (plugins.is_object() && plugins.contains("updater") && plugins["updater"].is_object()) {
    const nlohmann::json& u = plugins["updater"];
    if (u.contains("endpoints") && u["endpoints"].is_array() && !u["endpoints"].empty() &&
        u["endpoints"][0].is_string()) {
      s.endpoint = u["endpoints"][0].get<std::string>();
    }
    if (u.contains("pubkey") && u["pubkey"].is_string()) s.pubkey_base64 = u["pubkey"].get<std::string>();
  }
  // Hooks apply after the config, so the origin swap keeps the configured endpoint's path.
  if (hooks.update_origin) s.endpoint = replace_origin(s.endpoint, *hooks.update_origin);
  if (hooks.updater_pubkey) s.pubkey_base64 = *hooks.updater_pubkey;
  s.current_version = config.version;
  s.target = "linux";
  s.arch = std::string(updater_arch());
  // Read now: once the file has been replaced the link names it "(deleted)".
  s.install_path = own_executable().value_or(fs::path());
  s.http.extra_root_ca = hooks.extra_root_ca;
  // Limits and the package cap change only when a hook gives them.
  if (hooks.http_connect_limit) s.http.connect_limit = *hooks.http_connect_limit;
  if (hooks.http_idle_limit) s.http.idle_limit = *hooks.http_idle_limit;
  if (hooks.update_max_package_bytes) s.max_package_bytes = *hooks.update_max_package_bytes;
  s.env = std::move(env);
  s.pool = std::move(pool);
  return s;
}

}  // namespace vz::shell
