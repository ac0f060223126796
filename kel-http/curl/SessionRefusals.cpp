// SPDX-License-Identifier: MIT
#include "kel-http/curl/SessionRefusals.h"

#include <algorithm>

#include "kel-http/model/AsciiCase.h"

namespace kel::http {
namespace {

constexpr auto npos = std::string_view::npos;

// "host:443" of "https://user:word@host:443/path".
std::string_view authorityOf(std::string_view url) {
    const auto begin = url.find("//");
    if (begin != npos) url.remove_prefix(begin + 2);
    url = url.substr(0, url.find_first_of("/?#"));
    const auto user_end = url.rfind('@');
    return user_end == npos ? url : url.substr(user_end + 1);
}

// FNV-1a.
std::uint64_t numberOf(std::string_view url) {
    std::uint64_t number = 0xCBF29CE484222325U;
    for (const char c : authorityOf(url)) {
        number = (number ^ static_cast<unsigned char>(asciiLower(c))) * 0x100000001B3U;
    }
    return number;
}

}  // namespace

bool SessionRefusals::note(std::string_view url, std::string_view text) {
    // "error:0A000438:SSL routines::tlsv1 alert internal error". Without one the network was to blame, or we were.
    if (text.find(" alert ") == npos) return false;
    const std::uint64_t server = numberOf(url);
    if (contain(server)) return false;
    servers[noted++ % Remembered] = server;
    return true;
}

bool SessionRefusals::concern(std::string_view url) const {
    return noted != 0 && contain(numberOf(url));
}

bool SessionRefusals::contain(std::uint64_t server) const {
    const auto* const end = servers.begin() + std::min(noted, Remembered);
    return std::find(servers.begin(), end, server) != end;
}

}  // namespace kel::http
