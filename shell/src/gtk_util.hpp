#pragma once
// Small helpers between our strings and GLib/WebKit objects.
#include <webkit2/webkit2.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace vz::shell {

// A stream over `text` that owns it: the bytes are handed over, not copied. `released`, when
// given, runs (on any thread) once the bytes have been let go.
GInputStream* owning_stream(std::string text, std::function<void()> released = {});

using Header = std::pair<const char*, std::string>;

// Answers a scheme request with a status, a body (moved into the response), its type and headers.
void finish_request(WebKitURISchemeRequest* request, guint status, std::string body, const char* content_type,
                    std::initializer_list<Header> headers, std::function<void()> released = {});

}  // namespace vz::shell
