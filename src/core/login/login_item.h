// Starting the utility when the user logs in. The truth is the system's, never a cache.
#pragma once

#include "core/base/error.h"

namespace talvane {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // Whether the system will start the utility at the next login.
  virtual bool is_enabled() = 0;
  // Installs or removes the login item. Never ends the running utility. On failure the error
  // holds one short message meant for the user.
  virtual Status set_enabled(bool enabled) = 0;
};

// Makes the system agree with the configuration's flag; a failure is only logged (warn
// "login item: {}").
void sync_from_config(LoginItem& item, bool enabled);

}  // namespace talvane
