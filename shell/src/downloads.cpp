#include "downloads.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "download_target.hpp"
#include "shell.hpp"

namespace vz::shell {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void note(const std::string& line) {
  std::fprintf(stderr, "[shell] %s\n", line.c_str());
  std::fflush(stderr);
}

bool is_ours(Shell& shell, WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view || !shell.window_of(view)) return false;
  const char* view_uri = webkit_web_view_get_uri(view);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return view_uri && uri && is_own_download(view_uri, uri);
}

// A free path in the download folder for this name.
std::optional<std::string> choose_destination(const Shell& shell, const char* suggested) {
  auto folder = download_folder(shell.env(), read_text);
  if (!folder) {
    note("download refused: no home folder");
    return std::nullopt;
  }
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec || !fs::is_directory(*folder, ec)) {
    note("download refused: cannot make the folder " + folder->string());
    return std::nullopt;
  }
  auto taken = [&](const std::string& name) {
    const fs::path path = *folder / name;
    // Anything there is taken, a dangling link too: nothing is written through one. So is a
    // name that cannot be looked at.
    std::error_code e;
    return fs::symlink_status(path, e).type() != fs::file_type::not_found;
  };
  auto name = first_free_name(download_file_name(suggested ? suggested : ""), taken);
  if (!name) {
    note("download refused: no free name in " + folder->string());
    return std::nullopt;
  }
  return (*folder / *name).string();
}

gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto path = choose_destination(*static_cast<Shell*>(data), suggested);
  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Should the name be taken after all by the time the file is made (another program, or an
  // export started in the same moment), the download fails rather than replace that file.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path->c_str());
  return TRUE;
}

void failed(WebKitDownload* download, GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  const char* destination = webkit_download_get_destination(download);
  note(std::string("download failed: ") + (destination ? destination : "") + ": " + (error ? error->message : ""));
}

void started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  if (!is_ours(*static_cast<Shell*>(data), download)) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    note(std::string("download refused: not offered by a page of ours: ") + (uri ? uri : ""));
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(failed), data);
}

}  // namespace

void handle_downloads(Shell& shell, WebKitWebContext* context) {
  // The shell outlives the context.
  g_signal_connect(context, "download-started", G_CALLBACK(started), &shell);
}

}  // namespace vz::shell
