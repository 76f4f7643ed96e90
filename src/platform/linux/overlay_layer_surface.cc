#include "platform/linux/overlay_layer_surface.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include <QSocketNotifier>

#include <wayland-client.h>

#include "core/log/log.h"
#include "layer_shell_client.h"

namespace talvane {
namespace {

// The name compositors match their rules for layer surfaces against.
constexpr const char* kNamespace = "talvane-helper";
// Buffer scale came with this version of wl_compositor.
constexpr std::uint32_t kCompositorVersion = 3;

struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint8_t* pixels = nullptr;  // inside the shared mapping
  bool busy = false;               // the compositor reads it until it releases it
};

void on_release(void* data, wl_buffer*) {
  static_cast<Buffer*>(data)->busy = false;
}
constexpr wl_buffer_listener kBufferListener{on_release};

}  // namespace

struct OverlayLayerSurface::Connection {
  QSize size;
  int scale = 1;
  int bottom_margin = 0;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  zwlr_layer_shell_v1* layer_shell = nullptr;
  void* mapping = MAP_FAILED;
  std::size_t mapping_size = 0;
  std::array<Buffer, 2> buffers;
  std::size_t shown = 0;  // the buffer attached last
  // Made by the first show after a hide and destroyed by the hide, which spares the protocol's
  // rules for mapping a layer surface again.
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer_surface = nullptr;
  bool configured = false;
  Buffer* pending = nullptr;  // drawn, to be attached once the surface is configured
  std::unique_ptr<QSocketNotifier> notifier;
  bool broken = false;

  ~Connection();
  int width() const { return size.width() * scale; }
  int height() const { return size.height() * scale; }
  std::size_t stride() const { return static_cast<std::size_t>(width()) * 4; }
  // 0, or the errno of what failed.
  int make_buffers();
  Buffer& free_buffer();
  void map();
  void unmap();
  void attach(Buffer& buffer);
  void dispatch();
};

namespace {

using Connection = OverlayLayerSurface::Connection;

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
  auto* c = static_cast<Connection*>(data);
  const std::string_view offered(interface);
  if (offered == wl_compositor_interface.name && version >= kCompositorVersion) {
    c->compositor = static_cast<wl_compositor*>(
        wl_registry_bind(registry, name, &wl_compositor_interface, kCompositorVersion));
  } else if (offered == wl_shm_interface.name) {
    c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (offered == zwlr_layer_shell_v1_interface.name) {
    c->layer_shell = static_cast<zwlr_layer_shell_v1*>(
        wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

void on_configure(void* data, zwlr_layer_surface_v1* layer_surface, std::uint32_t serial,
                  std::uint32_t, std::uint32_t) {
  auto* c = static_cast<Connection*>(data);
  zwlr_layer_surface_v1_ack_configure(layer_surface, serial);
  c->configured = true;
  if (c->pending != nullptr) {
    c->attach(*c->pending);
    c->pending = nullptr;
  }
}
// The output went away: the next show asks for a surface anew.
void on_closed(void* data, zwlr_layer_surface_v1*) {
  static_cast<Connection*>(data)->unmap();
}
constexpr zwlr_layer_surface_v1_listener kLayerListener{on_configure, on_closed};

}  // namespace

OverlayLayerSurface::Connection::~Connection() {
  notifier.reset();
  unmap();
  for (Buffer& buffer : buffers) {
    if (buffer.buffer != nullptr)
      wl_buffer_destroy(buffer.buffer);
  }
  if (mapping != MAP_FAILED)
    munmap(mapping, mapping_size);
  if (layer_shell != nullptr)
    zwlr_layer_shell_v1_destroy(layer_shell);
  if (shm != nullptr)
    wl_shm_destroy(shm);
  if (compositor != nullptr)
    wl_compositor_destroy(compositor);
  if (registry != nullptr)
    wl_registry_destroy(registry);
  if (display != nullptr)
    wl_display_disconnect(display);
}

int OverlayLayerSurface::Connection::make_buffers() {
  const std::size_t one = stride() * static_cast<std::size_t>(height());
  mapping_size = one * buffers.size();
  const int fd = memfd_create("talvane-overlay", MFD_CLOEXEC);
  if (fd < 0)
    return errno;
  if (ftruncate(fd, static_cast<off_t>(mapping_size)) == 0)
    mapping = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    const int error = errno;
    close(fd);
    return error;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(mapping_size));
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    Buffer& buffer = buffers[i];
    buffer.pixels = static_cast<std::uint8_t*>(mapping) + i * one;
    // Premultiplied ARGB in native 32-bit words: QImage's Format_ARGB32_Premultiplied.
    buffer.buffer =
        wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(i * one), width(), height(),
                                  static_cast<std::int32_t>(stride()), WL_SHM_FORMAT_ARGB8888);
    wl_buffer_add_listener(buffer.buffer, &kBufferListener, &buffer);
  }
  wl_shm_pool_destroy(pool);
  close(fd);
  return 0;
}

// One the compositor is not reading; if it holds both, the older one (at worst one frame
// shows half of each text).
Buffer& OverlayLayerSurface::Connection::free_buffer() {
  Buffer& other = buffers[1 - shown];
  if (!other.busy || buffers[shown].busy)
    return other;
  return buffers[shown];
}

void OverlayLayerSurface::Connection::map() {
  surface = wl_compositor_create_surface(compositor);
  wl_surface_set_buffer_scale(surface, scale);
  // An empty input region: clicks reach the window beneath.
  wl_region* region = wl_compositor_create_region(compositor);
  wl_surface_set_input_region(surface, region);
  wl_region_destroy(region);
  layer_surface = zwlr_layer_shell_v1_get_layer_surface(
      layer_shell, surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, kNamespace);
  zwlr_layer_surface_v1_add_listener(layer_surface, &kLayerListener, this);
  zwlr_layer_surface_v1_set_size(layer_surface, static_cast<std::uint32_t>(size.width()),
                                 static_cast<std::uint32_t>(size.height()));
  zwlr_layer_surface_v1_set_anchor(layer_surface, ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM);
  zwlr_layer_surface_v1_set_margin(layer_surface, 0, 0, bottom_margin, 0);
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer_surface, 0);
  // The first commit carries no buffer: the compositor answers it with a configure.
  wl_surface_commit(surface);
  configured = false;
}

void OverlayLayerSurface::Connection::unmap() {
  if (layer_surface != nullptr)
    zwlr_layer_surface_v1_destroy(layer_surface);
  if (surface != nullptr)
    wl_surface_destroy(surface);
  layer_surface = nullptr;
  surface = nullptr;
  configured = false;
  pending = nullptr;
}

void OverlayLayerSurface::Connection::attach(Buffer& buffer) {
  wl_surface_attach(surface, buffer.buffer, 0, 0);
  wl_surface_damage(surface, 0, 0, size.width(), size.height());
  wl_surface_commit(surface);
  buffer.busy = true;
  shown = static_cast<std::size_t>(&buffer - buffers.data());
}

void OverlayLayerSurface::Connection::dispatch() {
  if (wl_display_dispatch(display) >= 0 && wl_display_flush(display) >= 0)
    return;
  // The compositor has gone or closed the connection: the overlay stays unseen from now on.
  broken = true;
  notifier->setEnabled(false);
  logger(kLogShell)->warn("overlay: lost the connection to the compositor: {}",
                          std::system_category().message(wl_display_get_error(display)));
}

std::unique_ptr<OverlayLayerSurface> OverlayLayerSurface::open(QSize size, int scale,
                                                               int bottom_margin) {
  auto c = std::make_unique<Connection>();
  c->size = size;
  c->scale = scale;
  c->bottom_margin = bottom_margin;
  c->display = wl_display_connect(nullptr);
  if (c->display == nullptr)
    return nullptr;
  c->registry = wl_display_get_registry(c->display);
  wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
  if (wl_display_roundtrip(c->display) < 0 || c->compositor == nullptr || c->shm == nullptr ||
      c->layer_shell == nullptr)
    return nullptr;
  if (const int error = c->make_buffers(); error != 0) {
    logger(kLogShell)->warn("overlay: cannot share a buffer with the compositor: {}",
                            std::system_category().message(error));
    return nullptr;
  }
  c->notifier =
      std::make_unique<QSocketNotifier>(wl_display_get_fd(c->display), QSocketNotifier::Read);
  Connection* connection = c.get();
  QObject::connect(c->notifier.get(), &QSocketNotifier::activated,
                   [connection] { connection->dispatch(); });
  return std::unique_ptr<OverlayLayerSurface>(new OverlayLayerSurface(std::move(c)));
}

OverlayLayerSurface::OverlayLayerSurface(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

OverlayLayerSurface::~OverlayLayerSurface() = default;

void OverlayLayerSurface::show(const QImage& image) {
  Connection& c = *connection_;
  if (c.broken)
    return;
  Buffer& buffer = c.free_buffer();
  const std::size_t row = std::min(c.stride(), static_cast<std::size_t>(image.bytesPerLine()));
  for (int y = 0; y < std::min(c.height(), image.height()); ++y)
    std::memcpy(buffer.pixels + c.stride() * static_cast<std::size_t>(y), image.constScanLine(y),
                row);
  if (c.surface == nullptr)
    c.map();
  if (c.configured)
    c.attach(buffer);
  else
    c.pending = &buffer;
  wl_display_flush(c.display);
}

void OverlayLayerSurface::hide() {
  Connection& c = *connection_;
  if (c.broken)
    return;
  c.unmap();
  wl_display_flush(c.display);
}

}  // namespace talvane
