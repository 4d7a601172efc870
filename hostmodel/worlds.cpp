/*
 * Owns pixel buffers and the EffectWorld views handed to the plug-in, and keeps a process-wide
 * registry from each view's address to its Backing. The view lives inside a heap Backing, so its
 * address survives moves of the World and the registry entry stays valid without being rewritten.
 * Construction registers the view, destruction and move-assignment unregister it. Pixel access
 * goes through holds() and offsetOf(), which check the view's current geometry against the real
 * buffer size.
 */
#include "hostmodel/worlds.h"

#include <map>
#include <mutex>
#include <utility>

namespace pelvor::hostmodel {

struct World::Backing {
  EffectWorld view{};
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
  PixelDepth depth = PixelDepth::Eight;
};

namespace {

// Function-local statics give the registry and its mutex a defined construction on first use, from
// any World built during static initialisation.
std::mutex &registryMutex() {
  static std::mutex m;
  return m;
}

std::map<const EffectWorld *, const World::Backing *> &registry() {
  static std::map<const EffectWorld *, const World::Backing *> worlds;
  return worlds;
}

}  // namespace

// A value outside the three enumerators falls through to 0.
std::int32_t pixelSize(PixelDepth depth) {
  switch (depth) {
    case PixelDepth::Eight:
      return static_cast<std::int32_t>(sizeof(Pixel8));
    case PixelDepth::Sixteen:
      return static_cast<std::int32_t>(sizeof(Pixel16));
    case PixelDepth::Float:
      return static_cast<std::int32_t>(sizeof(PixelFloat));
  }
  return 0;
}

PixelFormat formatOf(PixelDepth depth) {
  switch (depth) {
    case PixelDepth::Eight:
      return PixelFormatArgb;
    case PixelDepth::Sixteen:
      return PixelFormatAe16;
    case PixelDepth::Float:
      return PixelFormatAe32;
  }
  return PixelFormatBad;
}

std::optional<PixelDepth> depthOf(PixelFormat format) {
  if (format == PixelFormatArgb) return PixelDepth::Eight;
  if (format == PixelFormatAe16) return PixelDepth::Sixteen;
  if (format == PixelFormatAe32) return PixelDepth::Float;
  return std::nullopt;
}

std::optional<WorldBuffer> findWorld(const EffectWorld *view) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto it = registry().find(view);
  // A null view is refused explicitly; the returned bytes pointer is only valid while the owning
  // World lives.
  if (view == nullptr || it == registry().end()) return std::nullopt;
  return WorldBuffer{it->second->bytes.get(), it->second->size, it->second->depth};
}

World::World(PixelDepth depth, std::int32_t width, std::int32_t height, std::int32_t rowBytes)
    : backing_(std::make_unique<Backing>()) {
  // Computed in 64 bits so width * pixel size cannot overflow, e.g. width 100 at Eight gives 400.
  const std::int64_t rb =
      rowBytes < 0 ? static_cast<std::int64_t>(width) * pixelSize(depth) : rowBytes;
  // A non-positive row size or height gives a zero-size buffer; new[] of 0 still yields a pointer,
  // so data is never null.
  const std::int64_t total = rb > 0 && height > 0 ? rb * height : 0;
  backing_->size = static_cast<std::size_t>(total);
  backing_->bytes.reset(new unsigned char[backing_->size]);
  if (backing_->size > 0) std::memset(backing_->bytes.get(), 0, backing_->size);
  backing_->depth = depth;
  EffectWorld &v = backing_->view;
  v.rowBytes = static_cast<std::int32_t>(rb);
  v.width = width;
  v.height = height;
  v.extentHint = LRect{0, 0, width, height};
  v.data = backing_->bytes.get();
  v.format = formatOf(depth);
  // Registered last, after the view is complete, so findWorld never sees a half-built entry.
  std::lock_guard<std::mutex> lock(registryMutex());
  registry()[&backing_->view] = backing_.get();
}

World::~World() { unregister(); }

void World::unregister() {
  // A moved-from World has no backing and nothing to unregister.
  if (!backing_) return;
  std::lock_guard<std::mutex> lock(registryMutex());
  registry().erase(&backing_->view);
}

World::World(World &&other) noexcept : backing_(std::move(other.backing_)) {}

World &World::operator=(World &&other) noexcept {
  if (this != &other) {
    // Drops this World's own entry before taking the other's backing, whose entry already points
    // at the same Backing.
    unregister();
    backing_ = std::move(other.backing_);
  }
  return *this;
}

PixelDepth World::depth() const { return backing_->depth; }
EffectWorld &World::view() { return backing_->view; }
const EffectWorld &World::view() const { return backing_->view; }
EffectWorld *World::get() { return &backing_->view; }
const EffectWorld *World::get() const { return &backing_->view; }
unsigned char *World::bytes() { return backing_->bytes.get(); }
const unsigned char *World::bytes() const { return backing_->bytes.get(); }
std::size_t World::byteSize() const { return backing_->size; }

bool World::holds(std::int32_t x, std::int32_t y, std::size_t pixelBytes) const {
  if (x < 0 || y < 0) return false;
  // E.g. rowBytes 404, pixel (3, 4), 4 bytes: off = 1616 + 12 = 1628, held when 1632 fits the
  // buffer; a negative rowBytes can make off negative, which the off >= 0 test refuses.
  const std::int64_t off = static_cast<std::int64_t>(y) * backing_->view.rowBytes +
                           static_cast<std::int64_t>(x) * static_cast<std::int64_t>(pixelBytes);
  return off >= 0 &&
         off + static_cast<std::int64_t>(pixelBytes) <= static_cast<std::int64_t>(backing_->size);
}

std::size_t World::offsetOf(std::int32_t x, std::int32_t y, std::size_t pixelBytes) const {
  // Checks by the view's fields as they stand now, so a test that changed rowBytes is still kept
  // inside the real buffer.
  if (!holds(x, y, pixelBytes)) throw std::out_of_range("pixel outside the world's buffer");
  return static_cast<std::size_t>(static_cast<std::int64_t>(y) * backing_->view.rowBytes +
                                  static_cast<std::int64_t>(x) *
                                      static_cast<std::int64_t>(pixelBytes));
}

}  // namespace pelvor::hostmodel
