#include "platform/linux/sway_tree.h"

#include <nlohmann/json.hpp>

namespace talvane {
namespace {

using nlohmann::json;

std::string text_at(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<SwayWindow> search(const json& node) {
  if (!node.is_object())
    return std::nullopt;
  const auto pid = node.find("pid");
  if (node.value("focused", false) && pid != node.end() && pid->is_number_integer()) {
    SwayWindow window;
    window.con_id = node.value("id", std::int64_t{0});
    window.pid = pid->get<std::int32_t>();
    window.app_id = text_at(node, "app_id");
    if (const auto x11 = node.find("window_properties"); x11 != node.end() && x11->is_object()) {
      if (window.app_id.empty())
        window.app_id = text_at(*x11, "instance");
      window.x11_class = text_at(*x11, "class");
    }
    return window;
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto list = node.find(children);
    if (list == node.end() || !list->is_array())
      continue;
    for (const json& child : *list) {
      if (auto found = search(child))
        return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<SwayWindow> focused_sway_window(std::string_view tree_json) {
  const json tree = json::parse(tree_json, nullptr, /*allow_exceptions=*/false);
  if (tree.is_discarded())
    return std::nullopt;
  return search(tree);
}

}  // namespace talvane
