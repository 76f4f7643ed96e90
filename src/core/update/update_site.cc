#include "core/update/update_site.h"

#include "core/build_settings.h"

namespace talvane {

std::string UpdateSite::feed_url() const {
  return base_url + "/Files/tools/talvane-version.json";
}

std::string UpdateSite::downloads_url() const {
  return base_url + "/downloads.html";
}

std::string UpdateSite::image_url(const std::optional<std::string>& dmg) const {
  return base_url + "/Files/tools/" + dmg.value_or("Talvane.dmg");
}

UpdateSite default_update_site() {
  return {std::string(kUpdateSiteUrl)};
}

}  // namespace talvane
