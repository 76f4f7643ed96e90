#include "core/login/xdg_autostart_login_item.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/base/home.h"
#include "core/base/replace_file.h"
#include "core/log/log.h"
#include "core/login/running_executable.h"

namespace talvane {
namespace {

constexpr std::string_view kEntryFile = "talvane-helper.desktop";
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

std::string_view trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

class XdgAutostartLoginItem final : public LoginItem {
 public:
  bool is_enabled() override {
    const std::filesystem::path file = autostart_entry_path();
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
      return false;
    std::ifstream in(file, std::ios::binary);
    if (!in)
      return false;
    std::stringstream text;
    text << in.rdbuf();
    return autostart_entry_in_effect(text.str());
  }

  Status set_enabled(bool enabled) override {
    const std::filesystem::path file = autostart_entry_path();
    std::error_code error;
    if (!enabled) {
      std::filesystem::remove(file, error);
      if (error)
        return Error::from_error_code(error);
      logger(kLogLogin)->info("login item disabled");
      return {};
    }
    const auto program = running_executable();
    if (!program)
      return Error("cannot tell where this program is");
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
      return Error::from_error_code(error);
    if (Status written =
            replace_file(file, autostart_entry(program->string()), std::filesystem::perms(0644));
        !written.ok()) {
      return written;
    }
    logger(kLogLogin)->info("login item enabled ({})", program->string());
    return {};
  }
};

}  // namespace

std::filesystem::path autostart_entry_path() {
  std::filesystem::path config_home;
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/') {
    config_home = value;
  } else {
    config_home = home_dir().value_or(".") / ".config";
  }
  return config_home / "autostart" / kEntryFile;
}

std::string exec_argument(std::string_view argument) {
  std::string quoted;
  if (!argument.empty() && argument.find_first_of(kReserved) == std::string_view::npos) {
    quoted = argument;
  } else {
    quoted = "\"";
    for (const char c : argument) {
      if (kEscapedInQuotes.find(c) != std::string_view::npos)
        quoted += '\\';
      quoted += c;
    }
    quoted += "\"";
  }
  // The key file's own escapes come on top of the quoting; "%" would start a field code.
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string autostart_entry(std::string_view program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Talvane\n"
         "Comment=Hold-to-talk dictation\n"
         "Exec=" +
         exec_argument(program) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_entry_in_effect(std::string_view text) {
  bool in_main_group = false;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view line = trim_ascii(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#')
      continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos)
      continue;
    const std::string_view key = trim_ascii(line.substr(0, equals));
    const std::string_view value = trim_ascii(line.substr(equals + 1));
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<LoginItem> make_xdg_autostart_login_item() {
  return std::make_unique<XdgAutostartLoginItem>();
}

}  // namespace talvane
