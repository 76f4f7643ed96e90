#include "core/shell/show_later.h"

#include <utility>

#include "core/base/guarded.h"
#include "core/log/log.h"

namespace talvane {
namespace {

Guarded<std::function<void(bool)>> g_opener;

}  // namespace

void show_later(bool first_run) {
  const auto opener = g_opener.get();
  if (!opener) {
    logger(kLogShell)->info("settings window not available (first_run={})", first_run);
    return;
  }
  opener(first_run);
}

void set_show_later(std::function<void(bool first_run)> opener) {
  g_opener.set(std::move(opener));
}

}  // namespace talvane
