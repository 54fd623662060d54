// Saves one store over and over, each time a large value of one letter and the save's number,
// writing "N\n" to standard output after save N has returned. It runs until it is killed.
#include <cstdio>
#include <string>

#include "vz/shell/store_service.hpp"
#include "vz/shell/testing/service_call.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vz-store-crash-writer DATA_DIR STORE_PATH\n");
    return 2;
  }
  auto service = vz::shell::make_store_service(std::filesystem::path(argv[1]));
  nlohmann::json load = {{"path", argv[2]}, {"options", {{"autoSave", false}}}};
  auto rid = vz::shell::testing::call(*service, "load", load.dump());
  if (!rid.ok()) {
    std::fprintf(stderr, "load: %s\n", rid.error().c_str());
    return 1;
  }
  for (unsigned n = 1;; ++n) {
    const std::string blob(1u << 20, static_cast<char>('a' + n % 26));
    nlohmann::json set_n = {{"rid", nlohmann::json::parse(rid.value())}, {"key", "n"}, {"value", n}};
    nlohmann::json set_blob = {{"rid", nlohmann::json::parse(rid.value())}, {"key", "blob"}, {"value", blob}};
    for (const auto& a : {set_n, set_blob}) {
      if (!vz::shell::testing::call(*service, "set", a.dump()).ok()) return 1;
    }
    auto saved = vz::shell::testing::call(*service, "save", nlohmann::json{{"rid", nlohmann::json::parse(rid.value())}}.dump());
    if (!saved.ok()) {
      std::fprintf(stderr, "save: %s\n", saved.error().c_str());
      return 1;
    }
    std::printf("%u\n", n);
    std::fflush(stdout);
  }
}
