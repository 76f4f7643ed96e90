// Where updates come from: the maker's web site, HTTPS only.
#pragma once

#include <optional>
#include <string>

namespace talvane {

struct UpdateSite {
  std::string base_url;  // "https://host[:port]", no trailing slash

  std::string feed_url() const;       // …/Files/tools/talvane-version.json
  std::string downloads_url() const;  // …/downloads.html
  // …/Files/tools/ then the feed's file name unchanged, or Talvane.dmg when it names none.
  std::string image_url(const std::optional<std::string>& dmg) const;
};

// The site of this build's settings.
UpdateSite default_update_site();

}  // namespace talvane
