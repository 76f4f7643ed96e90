#include "core/shell/show_later.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvane {
namespace {

std::string form(bool first_run) {
  return first_run ? "welcome" : "settings";
}

class ShowLater : public ::testing::Test {
 protected:
  void TearDown() override { set_show_later(nullptr); }
  void install() {
    set_show_later([this](bool first_run) { opened_.push_back(form(first_run)); });
  }
  std::vector<std::string> opened_;
};

// Requests from other starts that come in while start-up is still busy (a slow server check)
// must not be lost, nor open the window once per request.
TEST_F(ShowLater, RequestsBeforeTheOpenerExistsOpenTheWindowOnceWhenItIsInstalled) {
  const struct {
    const char* what;
    std::vector<bool> requests;
    std::vector<std::string> opened;
  } cases[] = {
      {"none", {}, {}},
      {"one", {false}, {"settings"}},
      {"several: the latest counts", {true, true, false}, {"settings"}},
      {"several, ending in the welcome form", {false, true}, {"welcome"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_show_later(nullptr);
    opened_.clear();
    for (const bool first_run : c.requests)
      show_later(first_run);
    EXPECT_TRUE(opened_.empty());
    install();
    EXPECT_EQ(opened_, c.opened);
    // Carried out once: installing again, or a new opener, finds nothing left over.
    install();
    EXPECT_EQ(opened_, c.opened);
  }
}

TEST_F(ShowLater, OnceInstalledEachRequestGoesStraightToTheOpener) {
  install();
  show_later(true);
  show_later(false);
  EXPECT_EQ(opened_, (std::vector<std::string>{"welcome", "settings"}));
}

}  // namespace
}  // namespace talvane
