#include "vz/engine/models.hpp"
#include "vz/foundation/user_folders.hpp"
#include "vz/foundation/utf8.hpp"
#include "vz/engine/download_settings.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vz::engine {

namespace fs = std::filesystem;

Result<fs::path> models_dir(const Environment& env) {
  auto base = vz::app_data_dir(env);
  if (!base) return std::move(base).take_error();
  return base.value() / "models";
}

std::optional<std::string> file_name_part(std::string_view name) {
  std::string_view last;
  bool found = false;
  std::size_t i = 0;
  while (i <= name.size()) {
    auto slash = name.find('/', i);
    if (slash == std::string_view::npos) slash = name.size();
    auto comp = name.substr(i, slash - i);
    if (!comp.empty() && comp != ".") {
      last = comp;
      found = true;
    }
    i = slash + 1;
  }
  if (!found || last == "..") return std::nullopt;
  return std::string(last);
}

fs::path partial_path(const fs::path& target) {
  fs::path p = target;
  p.replace_extension("part");
  // A target that itself ends in ".part" must not double as its own partial file, or a broken
  // transfer would leave what looks like a finished model.
  if (p == target) p = fs::path(target.native() + ".part");
  return p;
}

Result<std::string> model_path(const Environment& env, std::string_view name) {
  auto dir = models_dir(env);
  if (!dir) return std::move(dir).take_error();
  auto file = file_name_part(name);
  if (!file) return err("invalid model name");
  return lossy_utf8((dir.value() / *file).native());
}

Result<std::vector<std::string>> list_local_models(const Environment& env) {
  auto dir = models_dir(env);
  if (!dir) return std::move(dir).take_error();
  std::vector<std::string> names;
  DIR* d = opendir(dir.value().c_str());
  if (!d) return names;  // a missing or unreadable folder holds no models
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (!e) break;  // the end, or an error that ends the listing
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!valid_utf8(name)) continue;
    if (name.size() >= 4 && name.substr(name.size() - 4) == ".bin") names.emplace_back(name);
  }
  closedir(d);
  return names;
}

}  // namespace vz::engine

namespace vz::engine {
const char* const ALLOWED_MODEL_HOST = VZ_ALLOWED_MODEL_HOST;
}  // namespace vz::engine
