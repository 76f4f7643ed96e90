#include "core/config/cleartext_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "core/base/text.h"
#include "core/log/log.h"

namespace talvane {
namespace {

// The host of an authority "user@host:port", without the brackets of an IPv6 literal.
std::string_view host_of(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    return close == std::string_view::npos ? authority.substr(1) : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool is_loopback(std::string_view host) {
  std::string name = fold_ascii_lower(host);
  if (name.ends_with('.'))
    name.pop_back();
  if (name == "localhost")
    return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  return false;
}

}  // namespace

bool sends_token_in_clear(std::string_view server_url) {
  constexpr std::string_view kPlain = "http://";
  if (fold_ascii_lower(server_url.substr(0, kPlain.size())) != kPlain)
    return false;
  const std::string_view rest = server_url.substr(kPlain.size());
  return !is_loopback(host_of(rest.substr(0, rest.find_first_of("/?#"))));
}

void warn_if_token_sent_in_clear(std::string_view server_url) {
  if (sends_token_in_clear(server_url)) {
    logger(kLogApp)->warn(
        "server {} is reached over plain http: the access token is sent in the clear",
        escaped_quoted(server_url));
  }
}

}  // namespace talvane
