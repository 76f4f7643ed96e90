// What the application itself offers the menu on each platform. Main thread only.
#pragma once

#include <filesystem>
#include <string>

namespace talvane {

class AppActions {
 public:
  virtual ~AppActions() = default;
  // Opens the file in the desktop's default application for it; the outcome is not reported.
  virtual void open_file(const std::filesystem::path& file) = 0;
  // The application's name, version and icon; brought to the front when already shown.
  virtual void show_about() = 0;
  // Opens the address in the default browser; the outcome is not reported.
  virtual void open_url(const std::string& url) = 0;
  // Brings the application to the front, ignoring other applications.
  virtual void activate() = 0;
  // Ends the event loop with status 0; start-up then ends the process.
  virtual void quit() = 0;
};

}  // namespace talvane
