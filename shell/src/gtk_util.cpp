/*
 * Wraps C++ strings as GLib byte streams and answers WebKit scheme requests with them.
 * owning_stream moves the text into a heap object whose lifetime follows the GBytes.
 * finish_request builds a response from such a stream, its status, content type and headers.
 */
#include "gtk_util.hpp"

namespace vz::shell {

namespace {

// Keeps the text and the release callback together so the GBytes free function can dispose of
// both.
struct OwnedText {
  std::string text;
  std::function<void()> released;
};

}  // namespace

GInputStream* owning_stream(std::string text, std::function<void()> released) {
  auto* owned = new OwnedText{std::move(text), std::move(released)};
  GBytes* bytes = g_bytes_new_with_free_func(owned->text.data(), owned->text.size(),
                                             [](gpointer p) {
                                               auto* o = static_cast<OwnedText*>(p);
                                               // The callback is moved out before delete so it can
                                               // still run after the text is gone.
                                               auto released = std::move(o->released);
                                               delete o;
                                               if (released) released();
                                             },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, so the text lives until the stream releases
  // them.
  g_bytes_unref(bytes);
  return stream;
}

void finish_request(WebKitURISchemeRequest* request, guint status, std::string body, const char* content_type,
                    std::initializer_list<Header> headers, std::function<void()> released) {
  // Taken before the body is moved away.
  const auto length = static_cast<gint64>(body.size());
  GInputStream* stream = owning_stream(std::move(body), std::move(released));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own the response takes its type from them too.
  soup_message_headers_append(h, "Content-Type", content_type);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value.c_str());
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request has already been given the response, so these calls drop only this function's
  // references.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace vz::shell
