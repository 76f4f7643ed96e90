#include "core/update/disk_image.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/base/text.h"
#include "core/net/lossy_text.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;

// hdiutil may wait on a busy disk; a stuck one must not hold the main thread for ever.
constexpr auto kHdiutilLimit = 120s;

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

std::string text_of(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return std::string(trim_unicode(text));
}

const xmlNode* next_element(const xmlNode* node) {
  for (node = node->next; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE)
      return node;
  }
  return nullptr;
}

struct Found {
  std::optional<std::string> mount_point;  // the value of a "mount-point" key
  std::optional<std::string> volumes;      // the first string under /Volumes/
};

void search(const xmlNode* node, Found& found) {
  for (; node != nullptr; node = node->next) {
    if (named(node, "key") && !found.mount_point && text_of(node) == "mount-point") {
      const xmlNode* value = next_element(node);
      if (value != nullptr && named(value, "string")) {
        std::string path = text_of(value);
        if (!path.empty() && path.front() == '/')
          found.mount_point = std::move(path);
      }
    } else if (named(node, "string") && !found.volumes) {
      std::string text = text_of(node);
      if (text.starts_with("/Volumes/"))
        found.volumes = std::move(text);
    }
    search(node->children, found);
  }
}

}  // namespace

Result<std::filesystem::path> mount_point_from_plist(std::string_view plist) {
  // No network, no external DTD, no entity expansion beyond XML's own five.
  const std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(plist.data(), static_cast<int>(plist.size()), "hdiutil.plist", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc)
    return Error("could not find DMG mount point");
  Found found;
  search(xmlDocGetRootElement(doc.get()), found);
  if (found.mount_point)
    return std::filesystem::path(*found.mount_point);
  if (found.volumes)
    return std::filesystem::path(*found.volumes);
  return Error("could not find DMG mount point");
}

Result<std::filesystem::path> attach_dmg(ProgramRunner& programs,
                                         const std::filesystem::path& image) {
  auto outcome = programs.run(
      {"hdiutil", {"attach", "-nobrowse", "-readonly", "-plist", image.string()}, kHdiutilLimit});
  if (!outcome)
    return std::move(outcome).error().context("hdiutil attach");
  if (!outcome->succeeded()) {
    const std::string message = utf8_lossy(outcome->standard_error);
    return Error("hdiutil attach: " + std::string(trim_unicode(message)));
  }
  return mount_point_from_plist(outcome->standard_output);
}

void detach_dmg(ProgramRunner& programs, const std::filesystem::path& mount_point) {
  (void)programs.run({"hdiutil", {"detach", "-quiet", mount_point.string()}, kHdiutilLimit});
}

}  // namespace talvane
