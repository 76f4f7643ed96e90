#include "core/login/launchd_login_item.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "core/base/home.h"
#include "core/base/replace_file.h"
#include "core/base/text.h"
#include "core/log/log.h"
#include "core/login/running_executable.h"
#include "core/net/lossy_text.h"

namespace talvane {
namespace {

constexpr std::string_view kAlreadyLoaded = "Already loaded";
constexpr std::string_view kCouldNotEnable = "could not enable Open at login";
constexpr std::string_view kMoveToApplications =
    "Talvane is running from a temporary copy made by macOS. Move Talvane to the Applications "
    "folder, open it from there, then turn on Open at login again.";
// launchd names its jobs' processes in their environment.
constexpr const char* kServiceNameVariable = "XPC_SERVICE_NAME";

std::string xml_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string service_target(std::string_view domain) {
  return std::string(domain) + "/" + std::string(kAgentLabel);
}

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Whether `launchctl print` shows this process as the agent's running job.
bool shows_this_process(std::string_view print_output) {
  const std::string wanted = "pid = " + std::to_string(::getpid());
  std::size_t start = 0;
  while (start < print_output.size()) {
    auto end = print_output.find('\n', start);
    if (end == std::string_view::npos)
      end = print_output.size();
    if (trim_unicode(print_output.substr(start, end - start)) == wanted)
      return true;
    start = end + 1;
  }
  return false;
}

class LaunchdLoginItem final : public LoginItem {
 public:
  explicit LaunchdLoginItem(ProgramRunner& runner) : runner_(runner) {}

  bool is_enabled() override {
    if (!agent_file_is_current())
      return false;
    const auto printed = print(service_target(domain(runner_)));
    return printed.ok() && printed->succeeded();
  }

  Status set_enabled(bool enabled) override {
    // Refused before anything changes: an agent already in place stays as it is.
    if (const std::filesystem::path program = exe_path(); enabled && is_translocated(program)) {
      logger(kLogLogin)->warn("login item: refused for the translocated copy {}",
                              escaped_quoted(program.string()));
      return Error(std::string(kMoveToApplications));
    }
    const std::filesystem::path file = agent_file_path();
    const std::string user_domain = domain(runner_);
    const std::string target = service_target(user_domain);

    // Booting out the agent ends its job; when that job is this process, leave it loaded.
    // Enabling then rewrites the file and bootstrap reports it loaded; disabling removes the
    // file, and launchd drops the agent at logout.
    if (!is_this_process_the_job(target))
      (void)launchctl({"bootout", target});

    if (!enabled) {
      std::error_code error;
      std::filesystem::remove(file, error);
      if (error)
        return Error::from_error_code(error);
      logger(kLogLogin)->info("login item disabled");
      return {};
    }

    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
      return Error::from_error_code(error);
    // launchd refuses agents that others may write.
    if (Status written = replace_file(file, agent_plist(kAgentLabel, exe_path().string()),
                                      std::filesystem::perms(0644));
        !written.ok()) {
      return written;
    }

    const auto bootstrap = launchctl({"bootstrap", user_domain, file.string()});
    if (!bootstrap.ok())
      return Error(bootstrap.error().to_string());
    if (!bootstrap->succeeded()) {
      const std::string reason(trim_unicode(utf8_lossy(bootstrap->standard_error)));
      if (reason.find(kAlreadyLoaded) == std::string::npos && !is_enabled()) {
        logger(kLogLogin)->warn("launchctl bootstrap: {}", reason);
        return Error(reason.empty() ? std::string(kCouldNotEnable) : reason);
      }
    }
    logger(kLogLogin)->info("login item enabled ({})", exe_path().string());
    return {};
  }

 private:
  Result<ProgramOutcome> launchctl(std::vector<std::string> args) {
    return runner_.run(ProgramRun{"launchctl", std::move(args), std::nullopt});
  }
  Result<ProgramOutcome> print(const std::string& target) { return launchctl({"print", target}); }

  bool is_this_process_the_job(const std::string& target) {
    if (const char* service = std::getenv(kServiceNameVariable);
        service != nullptr && service == kAgentLabel) {
      return true;
    }
    const auto printed = print(target);
    return printed.ok() && printed->succeeded() && shows_this_process(printed->standard_output);
  }

  static bool agent_file_is_current() {
    return read_whole(agent_file_path()) == agent_plist(kAgentLabel, exe_path().string());
  }

  ProgramRunner& runner_;
};

}  // namespace

std::string domain(ProgramRunner& runner) {
  const auto id = runner.run(ProgramRun{"id", {"-u"}, std::nullopt});
  if (id.ok() && is_valid_utf8(id->standard_output)) {
    const std::string_view user = trim_unicode(id->standard_output);
    if (!user.empty())
      return "gui/" + std::string(user);
  }
  return "gui/" + std::to_string(::getuid());
}

std::filesystem::path exe_path() {
  return running_executable().value_or(std::filesystem::path(kFallbackExePath));
}

std::filesystem::path agent_file_path() {
  return home_dir().value_or(".") / "Library" / "LaunchAgents" /
         (std::string(kAgentLabel) + ".plist");
}

std::string agent_plist(std::string_view label, std::string_view program) {
  std::string plist;
  plist += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  plist +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  plist += "<plist version=\"1.0\">\n";
  plist += "<dict>\n";
  plist += "  <key>Label</key>\n";
  plist += "  <string>" + xml_text(label) + "</string>\n";
  plist += "  <key>ProgramArguments</key>\n";
  plist += "  <array>\n";
  plist += "    <string>" + xml_text(program) + "</string>\n";
  plist += "  </array>\n";
  plist += "  <key>RunAtLoad</key>\n";
  plist += "  <true/>\n";
  plist += "  <key>ProcessType</key>\n";
  plist += "  <string>Interactive</string>\n";
  plist += "</dict>\n";
  plist += "</plist>\n";
  return plist;
}

bool is_translocated(const std::filesystem::path& executable) {
  // /var is a link to /private/var, so the system may report either.
  const std::filesystem::path normal = executable.lexically_normal();
  auto part = normal.begin();
  const auto next_is = [&](std::string_view name) {
    if (part == normal.end() || *part != name)
      return false;
    ++part;
    return true;
  };
  if (!next_is("/"))
    return false;
  (void)next_is("private");
  if (!next_is("var") || !next_is("folders"))
    return false;
  return std::find(part, normal.end(), "AppTranslocation") != normal.end();
}

std::unique_ptr<LoginItem> make_launchd_login_item(ProgramRunner& runner) {
  return std::make_unique<LaunchdLoginItem>(runner);
}

}  // namespace talvane
