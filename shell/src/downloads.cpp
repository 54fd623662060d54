#include "downloads.hpp"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "download_target.hpp"
#include "shell.hpp"

namespace vz::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDestinationKey = "vz-download-destination";

struct Downloads {
  Shell* shell;
  // Destinations chosen for downloads that are still running: two exports started together
  // must not both pick the same free name.
  std::set<std::string> reserved;
};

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

bool is_ours(Downloads& d, WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view || !d.shell->window_of(view)) return false;
  const char* view_uri = webkit_web_view_get_uri(view);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return view_uri && uri && is_own_download(view_uri, uri);
}

// The free path in the download folder for this name, reserved until the download ends.
std::optional<std::string> choose_destination(Downloads& d, const char* suggested) {
  auto folder = download_folder(d.shell->env(), read_text);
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
    return d.reserved.count(path.string()) > 0 || fs::symlink_status(path, e).type() != fs::file_type::not_found;
  };
  auto name = first_free_name(download_file_name(suggested ? suggested : ""), taken);
  if (!name) {
    note("download refused: no free name in " + folder->string());
    return std::nullopt;
  }
  std::string path = (*folder / *name).string();
  d.reserved.insert(path);
  return path;
}

gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto& d = *static_cast<Downloads*>(data);
  auto path = choose_destination(d, suggested);
  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), kDestinationKey, g_strdup(path->c_str()), g_free);
  // Should the name be taken after all by the time the file is made, the download fails
  // rather than replace it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path->c_str());
  return TRUE;
}

void failed(WebKitDownload* download, GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  const char* destination = webkit_download_get_destination(download);
  note(std::string("download failed: ") + (destination ? destination : "") + ": " + (error ? error->message : ""));
}

void finished(WebKitDownload* download, gpointer data) {
  auto& d = *static_cast<Downloads*>(data);
  if (auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDestinationKey))) {
    d.reserved.erase(path);
  }
}

void started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& d = *static_cast<Downloads*>(data);
  if (!is_ours(d, download)) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    note(std::string("download refused: not offered by a page of ours: ") + (uri ? uri : ""));
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(finished), data);
}

}  // namespace

void handle_downloads(Shell& shell, WebKitWebContext* context) {
  auto* d = new Downloads{&shell, {}};
  g_object_set_data_full(G_OBJECT(context), "vz-downloads", d, +[](gpointer p) { delete static_cast<Downloads*>(p); });
  g_signal_connect(context, "download-started", G_CALLBACK(started), d);
}

}  // namespace vz::shell
