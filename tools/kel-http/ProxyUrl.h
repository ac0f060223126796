// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace kel::http::tool {

// URLs of proxies, with a scheme or without: "http://user:password@host:port", "host:port".

// What stands before the last "@", as it is written: "user:password". Empty when there is no "@".
std::string_view login_in(std::string_view url);

// For people: "http://host:port".
std::string without_login(std::string_view url);

// Puts a login into a URL that has none. Every character that could be taken for something else is encoded.
std::string with_login(std::string_view url, const std::string& user, const std::string& password);

// "http"; empty when none is written.
std::string_view scheme_of(std::string_view url);

// What stands behind the scheme and the login.
std::string_view host_of(std::string_view url);

}  // namespace kel::http::tool
