/*
 * Lets the web context accept one certificate file for the host of the test service origin, and
 * does nothing unless both test hooks are set. A failure to parse the origin, load the file or
 * find a host is reported on stderr and leaves the context unchanged. Every object made here is
 * released before returning.
 */
#include "web_certificate.hpp"

#include <cstdio>

namespace vz::shell {

void allow_test_certificate(WebKitWebContext* context, const TestHooks& hooks) {
  if (!hooks.web_cert || !hooks.service_origin) return;
  GError* error = nullptr;
  GUri* uri = g_uri_parse(hooks.service_origin->c_str(), G_URI_FLAGS_NONE, &error);
  GTlsCertificate* cert = uri ? g_tls_certificate_new_from_file(hooks.web_cert->c_str(), &error) : nullptr;
  if (uri && cert && g_uri_get_host(uri)) {
    webkit_web_context_allow_tls_certificate_for_host(context, cert, g_uri_get_host(uri));
  } else {
    std::fprintf(stderr, "[shell] VZ_TEST_WEB_CERT not taken: %s\n", error ? error->message : "the origin has no host");
    std::fflush(stderr);
  }
  if (error) g_error_free(error);
  if (cert) g_object_unref(cert);
  if (uri) g_uri_unref(uri);
}

}  // namespace vz::shell
