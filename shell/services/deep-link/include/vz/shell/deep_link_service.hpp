#pragma once
// The application's own URL schemes: which links started this process, links handed over by a
// second launch, and the desktop entry that makes this program the schemes' handler.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vz/foundation/result.hpp"
#include "vz/shell/service.hpp"

namespace vz::shell {

inline constexpr std::string_view kDeepLinkServiceName = "deep-link";
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";
// The desktop entry's file name under the user's applications folder. Not the identifier's
// own name: that one belongs to a packaged program's menu entry, which ours must not shadow.
inline constexpr std::string_view kHandlerDesktopFile = "vezirivivur-handler.desktop";

// Beside its commands, what start-up and the single instance ask of it (through the hooks it is
// registered with).
class DeepLinkService : public Service {
 public:
  // Makes this program the configured schemes' handler on the desktop.
  virtual Status register_schemes() = 0;
  // The links among a later launch's arguments go to the pages.
  virtual void on_second_launch(const std::vector<std::string>& args, const std::string& cwd) = 0;
};

// The program's icon for the desktop entry: PNG files of square sizes, installed in the user's
// icon theme as hicolor/<n>x<n>/apps/<name>.png and named in the entry as Icon=<name>.
struct EntryIcon {
  std::string name;
  struct Image {
    int size = 0;
    std::string png;
  };
  std::vector<Image> images;
};

// `schemes` from the configuration, `process_args` is argv without argv[0], `program_path` the
// installed program's absolute path (run by the desktop entry with the link as its argument),
// `icon` the entry's icon (none without a name or images).
std::shared_ptr<DeepLinkService> make_deep_link_service(std::vector<std::string> schemes,
                                                        std::vector<std::string> process_args,
                                                        std::shared_ptr<EventEmitter> events,
                                                        std::string program_path, EntryIcon icon = {});

// The texts of `args` that are links of one of `schemes`: the scheme (in any letter case, as
// URL schemes are compared) followed by ":". Texts that are not UTF-8 are no links.
std::vector<std::string> scheme_links(const std::vector<std::string>& schemes, const std::vector<std::string>& args);

// `path` as one argument of a desktop entry's Exec line: quoted, with the characters that
// quoting leaves special escaped, and "%" doubled so that it is no field code. The key file's
// own escaping comes on top when the line is written.
std::string desktop_exec_argument(std::string_view path);

}  // namespace vz::shell
