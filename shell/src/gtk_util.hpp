#pragma once
// Small helpers between our strings and GLib/WebKit objects.
#include <webkit2/webkit2.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace vz::shell {

// A stream over `text` that owns it: the bytes are handed over, not copied.
GInputStream* owning_stream(std::string text);

using Header = std::pair<const char*, std::string>;

// Answers a scheme request with a status, a body (moved into the response), its type and headers.
void finish_request(WebKitURISchemeRequest* request, guint status, std::string body, const char* content_type,
                    std::initializer_list<Header> headers);

}  // namespace vz::shell
