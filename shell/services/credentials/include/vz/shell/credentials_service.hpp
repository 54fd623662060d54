#pragma once
// The credential store service ("credentials"): the account token as one item of the Secret
// Service (GNOME Keyring, KWallet) through libsecret, under a schema of the application's own.
//   plugin:credentials|get     {}        -> the token text, or null when none is stored
//   plugin:credentials|set     {value}   -> null
//   plugin:credentials|delete  {}        -> null (also when nothing was stored)
// Every operation runs asynchronously on the default main context and answers later; when no
// Secret Service can be reached it fails with "credential store unavailable: <reason>". The token
// appears in no log line and no error text.
#include <memory>
#include <string>
#include <string_view>

#include "vz/shell/service.hpp"

namespace vz::shell {

// `schema_name` is the bundle identifier (VZ_BUNDLE_IDENTIFIER).
std::shared_ptr<Service> make_credentials_service(std::string schema_name);

inline constexpr std::string_view kCredentialsUnavailablePrefix = "credential store unavailable: ";
// The item's one attribute, besides the schema name that libsecret adds ("xdg:schema").
inline constexpr const char* kCredentialsAttribute = "entry";
inline constexpr const char* kCredentialsAttributeValue = "account-token";
inline constexpr const char* kCredentialsLabel = "VeziriVivur account token";

}  // namespace vz::shell
