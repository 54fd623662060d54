/*
 * Provides the "store" service, which keeps JSON objects in memory, one per file under the data
 * folder, each reached through a numeric handle. load turns a path into components, returns the
 * existing handle for the same joined components, or reads the file (or takes the defaults) and
 * gives a new handle. Commands on a handle read or change that store's cache. A change marks it
 * dirty and, when automatic saving is on, restarts a GLib timer that writes the file after the
 * delay. save writes at once, reload rereads the file, and save_waiting, also run by the
 * destructor, writes any automatic-save store that is still dirty.
 */
#include "vz/shell/store_service.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store_file.hpp"
#include "vz/shell/confined_path.hpp"
#include "vz/shell/seams.hpp"

namespace vz::shell {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string no_store_text(std::uint64_t rid) { return "no store with handle " + std::to_string(rid); }

// The page's values go into files as they are; they may hold an account token, so no text here
// ever quotes one, not even the JSON reader's message (it shows what it read).
std::string not_json_text(std::string_view cmd, std::string_view key) {
  return app::arg_error(cmd, key, "not a JSON value");
}

// Compact text, with invalid UTF-8 replaced rather than thrown on.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Both an absent `rid` and a wrong type are errors, so every store command needs a handle.
Result<std::uint64_t> rid_arg(const app::Args& args, std::string_view cmd) {
  VZ_TRY(auto rid, app::take_optional_u64(args, cmd, "rid"));
  if (!rid) return err(app::missing_key_error(cmd, "rid"));
  return *rid;
}

// A member read as JSON in key order; nothing when absent.
Result<std::optional<Json>> json_arg(const app::Args& args, std::string_view cmd, std::string_view key) {
  auto raw = args.raw(key);
  if (!raw) return std::optional<Json>{};
  // The depth is checked on the raw text before parsing, so no value that is too deep to dump or
  // copy ever enters a store.
  if (!nests_within(*raw, kStoreMaxDepth)) return err(app::arg_error(cmd, key, too_deep_text()));
  // Ordered JSON keeps the member order the page sent, which keys, values and entries later list.
  Json j = Json::parse(*raw, nullptr, false);
  if (j.is_discarded()) return err(not_json_text(cmd, key));
  return std::optional<Json>{std::move(j)};
}

struct LoadOptions {
  Json defaults = Json::object();
  // With no options, a store starts empty and saves 100 ms after its last change.
  std::optional<std::chrono::milliseconds> auto_save = kStoreDefaultAutoSave;
};

Result<LoadOptions> load_options(const app::Args& args, std::string_view cmd) {
  LoadOptions out;
  VZ_TRY(auto options, json_arg(args, cmd, "options"));
  if (!options || options->is_null()) return out;
  if (!options->is_object()) {
    return err(app::arg_error(cmd, "options", app::invalid_type(nlohmann::json(*options), "a map")));
  }
  if (auto d = options->find("defaults"); d != options->end() && !d->is_null()) {
    if (!d->is_object()) {
      return err(app::arg_error(cmd, "options", app::invalid_type(nlohmann::json(*d), "a map") + " at `defaults`"));
    }
    out.defaults = *d;
  }
  if (auto a = options->find("autoSave"); a != options->end() && !a->is_null()) {
    if (a->is_boolean()) {
      // true gives the default delay; false turns automatic saving off, so changes wait for
      // "save".
      out.auto_save = a->get<bool>() ? std::optional(kStoreDefaultAutoSave) : std::nullopt;
    } else if (a->is_number_unsigned() && a->get<std::uint64_t>() <= G_MAXUINT) {
      out.auto_save = std::chrono::milliseconds(a->get<std::uint64_t>());
    } else {
      return err(app::arg_error(
          cmd, "options",
          app::invalid_type(nlohmann::json(*a), "a boolean or a number of milliseconds") + " at `autoSave`"));
    }
  }
  return out;
}

// {"a","b.json"} becomes "a/b.json". Paths that resolve to the same components therefore share one
// store.
std::string join(const std::vector<std::string>& comps) {
  std::string s;
  for (const auto& c : comps) {
    if (!s.empty()) s += '/';
    s += c;
  }
  return s;
}

class KeyValueStore final : public StoreService, public std::enable_shared_from_this<KeyValueStore> {
 public:
  explicit KeyValueStore(Result<fs::path> root) : root_(std::move(root)) {
    command("load", [this](std::string_view cmd, const app::Args& args) { return load(cmd, args); });
    // Finds the handle of a store that is already loaded without loading one; the answer is null
    // when there is none.
    command("get_store", [this](std::string_view cmd, const app::Args& args) -> Result<JsonText> {
      VZ_TRY(auto path, app::take_string(args, cmd, "path"));
      VZ_TRY(auto comps, store_components(path));
      auto it = by_path_.find(join(comps));
      return it == by_path_.end() ? app::kJsonNull : std::to_string(it->second);
    });
    on_store("get", [](Store& s, std::string_view cmd, const app::Args& args) -> Result<JsonText> {
      VZ_TRY(auto key, app::take_string(args, cmd, "key"));
      auto v = s.cache.find(key);
      // The flag tells a stored null apart from an absent key: [null,true] against [null,false].
      return dump(v == s.cache.end() ? Json::array({nullptr, false}) : Json::array({*v, true}));
    });
    on_store("set", [this](Store& s, std::string_view cmd, const app::Args& args) -> Result<JsonText> {
      VZ_TRY(auto key, app::take_string(args, cmd, "key"));
      VZ_TRY(auto value, json_arg(args, cmd, "value"));
      // A `value` that is present but null parses to a JSON null and is stored as one; only an
      // absent `value` is refused.
      if (!value) return err(app::missing_key_error(cmd, "value"));
      s.cache[key] = std::move(*value);
      changed(s);
      return app::kJsonNull;
    });
    on_store("has", [](Store& s, std::string_view cmd, const app::Args& args) -> Result<JsonText> {
      VZ_TRY(auto key, app::take_string(args, cmd, "key"));
      return JsonText(s.cache.contains(key) ? "true" : "false");
    });
    on_store("delete", [this](Store& s, std::string_view cmd, const app::Args& args) -> Result<JsonText> {
      VZ_TRY(auto key, app::take_string(args, cmd, "key"));
      const bool existed = s.cache.erase(key) > 0;
      // Deleting an absent key neither marks the store dirty nor schedules a save.
      if (existed) changed(s);
      return JsonText(existed ? "true" : "false");
    });
    // The three listings follow the cache's own key order.
    on_store("keys", listing([](Json& out, const std::string& k, const Json&) { out.push_back(k); }));
    on_store("values", listing([](Json& out, const std::string&, const Json& v) { out.push_back(v); }));
    on_store("entries", listing([](Json& out, const std::string& k, const Json& v) { out.push_back(Json::array({k, v})); }));
    on_store("length", [](Store& s, std::string_view, const app::Args&) -> Result<JsonText> {
      return std::to_string(s.cache.size());
    });
    // Marks the store changed even when it was already empty.
    on_store("clear", [this](Store& s, std::string_view, const app::Args&) -> Result<JsonText> {
      s.cache = Json::object();
      changed(s);
      return app::kJsonNull;
    });
    on_store("reset", [this](Store& s, std::string_view, const app::Args&) -> Result<JsonText> {
      s.cache = s.defaults;
      changed(s);
      return app::kJsonNull;
    });
    on_store("reload", [this](Store& s, std::string_view, const app::Args&) -> Result<JsonText> {
      // The file is read before anything changes, so a failed read leaves the cache, the timer and
      // dirty as they were.
      VZ_TRY(auto file, read_store_file(root_.value(), s.comps, s.shown));
      // A Corrupt file is refused here, unlike in load, so the store keeps what it holds.
      if (file.state == StoreFile::Corrupt) return err(corrupt_reload_text(s.shown));
      cancel_timer(s);
      // Unsaved changes are dropped. A missing file reads as the store's defaults.
      s.cache = file.state == StoreFile::Object ? std::move(file.object) : s.defaults;
      s.dirty = false;
      return app::kJsonNull;
    });
    on_store("save", [this](Store& s, std::string_view, const app::Args&) -> Result<JsonText> {
      // The pending automatic save is cancelled first. If the write then fails, dirty stays set.
      cancel_timer(s);
      VZ_TRY_STATUS(write_store_file(root_.value(), s.comps, s.shown, s.cache));
      s.dirty = false;
      return app::kJsonNull;
    });
  }

  ~KeyValueStore() override { save_waiting(); }

  std::string_view name() const override { return "store"; }
  const ServiceCommands& commands() const override { return commands_; }

  // Changes still waiting for their automatic save are written now, so that quitting right after
  // a change loses nothing.
  void save_waiting() override {
    for (auto& [rid, s] : stores_) {
      cancel_timer(s);
      // Only stores with automatic saving are written here; a store loaded with autoSave false
      // keeps its unsaved changes unwritten. dirty is cleared only on success.
      if (s.dirty && s.auto_save && save_logged(s, "save on exit")) s.dirty = false;
    }
  }

 private:
  struct Store {
    std::uint64_t rid = 0;
    std::vector<std::string> comps;
    std::string shown;  // the path as first loaded, for messages
    Json defaults;
    Json cache;
    std::optional<std::chrono::milliseconds> auto_save;
    // GLib source id of the pending automatic save; 0 when none is pending.
    guint timer = 0;
    bool dirty = false;  // changed since the file was last written or read
  };
  using Body = std::function<Result<JsonText>(std::string_view cmd, const app::Args& args)>;
  using StoreBody = std::function<Result<JsonText>(Store& s, std::string_view cmd, const app::Args& args)>;

  // Every command answers the data folder's error when there is none.
  void command(std::string name, Body body) {
    // The data folder is checked on every call, so a failed folder answers each command with its
    // error text.
    commands_.add_now(std::move(name), [this, body = std::move(body)](const ServiceCall& c) -> Result<JsonText> {
      if (!root_.ok()) return err(root_.error());
      return body(c.command, c.args);
    });
  }

  // A command on one loaded store, named by the argument `rid`.
  void on_store(std::string name, StoreBody body) {
    command(std::move(name), [this, body = std::move(body)](std::string_view cmd, const app::Args& args) -> Result<JsonText> {
      VZ_TRY(auto rid, rid_arg(args, cmd));
      auto it = stores_.find(rid);
      // A handle that was never given out answers an error that names the number.
      if (it == stores_.end()) return err(no_store_text(rid));
      return body(it->second, cmd, args);
    });
  }

  static StoreBody listing(void (*add)(Json& out, const std::string& key, const Json& value)) {
    return [add](Store& s, std::string_view, const app::Args&) -> Result<JsonText> {
      Json out = Json::array();
      for (const auto& [k, v] : s.cache.items()) add(out, k, v);
      return dump(out);
    };
  }

  // No components means the path names the data folder itself, which is refused as a directory.
  Result<std::vector<std::string>> store_components(const std::string& path) {
    VZ_TRY(auto comps, confined::components(root_.value(), path));
    if (comps.empty()) return err(confined::os_failure(path, EISDIR));
    return comps;
  }

  Result<JsonText> load(std::string_view cmd, const app::Args& args) {
    VZ_TRY(auto path, app::take_string(args, cmd, "path"));
    VZ_TRY(auto options, load_options(args, cmd));
    VZ_TRY(auto comps, store_components(path));
    const std::string key = join(comps);
    // A store that is already loaded returns its handle without reading the file, and the new
    // call's defaults and autoSave are ignored.
    if (auto it = by_path_.find(key); it != by_path_.end()) return std::to_string(it->second);
    VZ_TRY(auto file, read_store_file(root_.value(), comps, path));
    // Loading still succeeds: the store holds the defaults, and its next save overwrites the file.
    if (file.state == StoreFile::Corrupt) {
      std::fprintf(stderr, "[store] %s: not a JSON object; it reads as the defaults until the next save\n",
                   path.c_str());
    }
    // Handles start at 1 and increase, so none is given out twice.
    const std::uint64_t rid = next_rid_++;
    Store s;
    s.rid = rid;
    s.comps = std::move(comps);
    s.shown = path;
    // The cache takes a copy of the defaults here, before the next line moves them.
    s.cache = file.state == StoreFile::Object ? std::move(file.object) : options.defaults;
    s.defaults = std::move(options.defaults);
    s.auto_save = options.auto_save;
    stores_.emplace(rid, std::move(s));
    by_path_.emplace(key, rid);
    return std::to_string(rid);
  }

  struct TimerData {
    // A weak reference, so a timer that fires after the service is destroyed does nothing. The rid
    // is looked up again when the timer fires.
    std::weak_ptr<KeyValueStore> service;
    std::uint64_t rid;
  };

  // Each change restarts the timer, so a burst of changes is saved once. With 100 ms, sets at 0 ms
  // and 50 ms give a single write at 150 ms.
  void changed(Store& s) {
    s.dirty = true;
    if (!s.auto_save) return;
    cancel_timer(s);
    s.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(s.auto_save->count()),
        +[](gpointer p) -> gboolean {
          auto* t = static_cast<TimerData*>(p);
          if (auto self = t->service.lock()) self->auto_save(t->rid);
          // One-shot. The destroy function frees the TimerData whether the source runs or
          // cancel_timer removes it.
          return G_SOURCE_REMOVE;
        },
        new TimerData{weak_from_this(), s.rid}, +[](gpointer p) { delete static_cast<TimerData*>(p); });
  }

  void auto_save(std::uint64_t rid) {
    auto it = stores_.find(rid);
    if (it == stores_.end()) return;
    // Cleared before saving, because the source removes itself after returning, and a later
    // cancel_timer must not remove it again.
    it->second.timer = 0;
    if (save_logged(it->second, "automatic save")) it->second.dirty = false;
  }

  bool save_logged(const Store& s, const char* what) {
    auto r = write_store_file(root_.value(), s.comps, s.shown, s.cache);
    // No command is waiting for an automatic save, so a failure is only printed.
    if (!r.ok()) std::fprintf(stderr, "[store] %s failed: %s\n", what, r.error().c_str());
    return r.ok();
  }

  static void cancel_timer(Store& s) {
    if (s.timer) g_source_remove(s.timer);
    s.timer = 0;
  }

  ServiceCommands commands_;
  const Result<fs::path> root_;
  std::map<std::uint64_t, Store> stores_;
  std::map<std::string, std::uint64_t> by_path_;  // components joined by "/"
  std::uint64_t next_rid_ = 1;
};

}  // namespace

// Must be owned by a shared_ptr, because changed calls weak_from_this.
std::shared_ptr<StoreService> make_store_service(Result<fs::path> data_dir) {
  return std::make_shared<KeyValueStore>(std::move(data_dir));
}

}  // namespace vz::shell
