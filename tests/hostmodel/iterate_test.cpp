// Iteration suites: every pixel of the area exactly once with the source
// pixel at the same place, at one and several threads; clipping and refusal;
// the first error stops the run.
#include "fake_plugin.h"
#include "hostmodel/host.h"
#include "hostmodel/tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace pelvor::hostmodel {
namespace {

// The pixel functions count visits per destination pixel and copy the source
// pixel, tagging it with its coordinates, so a test sees where each came from.
struct Visits {
  std::int32_t width = 0;
  // Atomic counters, because several iteration threads may hit pixels at once; the vector is sized
  // once in the constructor.
  std::vector<std::atomic<int>> count;
  Visits(std::int32_t w, std::int32_t h) : width(w), count(static_cast<std::size_t>(w * h)) {}
  // Row-major index: with width 37, pixel (2, 1) is counter 39.
  void hit(std::int32_t x, std::int32_t y) { ++count[static_cast<std::size_t>(y * width + x)]; }
};

PfErr PELVOR_CALL Copy8(void *refcon, std::int32_t x, std::int32_t y, const Pixel8 *in,
                        Pixel8 *out) {
  static_cast<Visits *>(refcon)->hit(x, y);
  *out = *in;
  // Alpha 1 marks a written pixel; `expectCopied` demands alpha 0 outside the area, so a stray
  // write shows up.
  out->alpha = 1;
  return ErrNone;
}
PfErr PELVOR_CALL Copy16(void *refcon, std::int32_t x, std::int32_t y, const Pixel16 *in,
                         Pixel16 *out) {
  static_cast<Visits *>(refcon)->hit(x, y);
  *out = *in;
  out->alpha = 1;
  return ErrNone;
}
PfErr PELVOR_CALL CopyFloat(void *refcon, std::int32_t x, std::int32_t y, const PixelFloat *in,
                            PixelFloat *out) {
  static_cast<Visits *>(refcon)->hit(x, y);
  *out = *in;
  out->alpha = 1.0f;
  return ErrNone;
}

// Source pixel (x, y) carries red = x, green = y.
template <class P>
void paintSource(World &w) {
  for (std::int32_t y = 0; y < w.view().height; ++y) {
    for (std::int32_t x = 0; x < w.view().width; ++x) {
      // `P{}` zeroes every channel, alpha included, so only red and green carry the coordinates.
      P p{};
      p.red = static_cast<decltype(p.red)>(x);
      p.green = static_cast<decltype(p.green)>(y);
      // Writes only pixels the buffer actually holds, since declared geometry can differ from the
      // allocation.
      if (w.holds(x, y, sizeof(P))) w.write(x, y, p);
    }
  }
}

PfErr iterateDepth(PixelDepth depth, World &src, const LRect *area, Visits &v, World &dst) {
  InData in{};
  switch (depth) {
    case PixelDepth::Eight:
      return iterate8SuiteTable()->iterate(&in, 0, 1, src.get(), area, &v, &Copy8, dst.get());
    case PixelDepth::Sixteen:
      return iterate16SuiteTable()->iterate(&in, 0, 1, src.get(), area, &v, &Copy16, dst.get());
    case PixelDepth::Float:
      return iterateFloatSuiteTable()->iterate(&in, 0, 1, src.get(), area, &v, &CopyFloat,
                                               dst.get());
  }
  // Reached only for a depth outside the three cases.
  return ErrNone;
}

template <class P>
void expectCopied(const World &dst, const Visits &v, const LRect &area) {
  for (std::int32_t y = 0; y < dst.view().height; ++y) {
    for (std::int32_t x = 0; x < dst.view().width; ++x) {
      // The area is half-open: right and bottom are excluded, so {5, 5, 5, 9} covers no pixel.
      const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
      ASSERT_EQ(v.count[static_cast<std::size_t>(y * v.width + x)].load(), inside ? 1 : 0)
          << x << "," << y;
      const P p = dst.read<P>(x, y);
      if (inside) {
        ASSERT_EQ(static_cast<int>(p.red), x);
        ASSERT_EQ(static_cast<int>(p.green), y);
        ASSERT_EQ(static_cast<int>(p.alpha), 1);
      } else {
        ASSERT_EQ(static_cast<int>(p.alpha), 0) << "written outside the area at " << x << "," << y;
      }
    }
  }
}

struct CoverCase {
  const char *name;
  PixelDepth depth;
  int threads;
  bool wholeWorld;   // null area
  LRect area;        // when not whole
  std::int32_t srcRowPad, dstRowPad;  // bytes added to each world's row
};

class IterateCoverage : public ::testing::TestWithParam<CoverCase> {};

TEST_P(IterateCoverage, VisitsEachPixelOnceWithItsSource) {
  const CoverCase &c = GetParam();
  constexpr std::int32_t W = 37, H = 23;
  Host host(&fake::ScriptedEntry);
  host.setThreads(c.threads);
  const std::int32_t ps = pixelSize(c.depth);
  // Row bytes are the packed width plus padding, so odd pads such as 1 or 3 put later rows at
  // unaligned addresses.
  World src(c.depth, W, H, W * ps + c.srcRowPad);
  World dst(c.depth, W, H, W * ps + c.dstRowPad);
  switch (c.depth) {
    case PixelDepth::Eight: paintSource<Pixel8>(src); break;
    case PixelDepth::Sixteen: paintSource<Pixel16>(src); break;
    case PixelDepth::Float: paintSource<PixelFloat>(src); break;
  }
  Visits v(W, H);
  // A null area means the whole world; the rectangle is rebuilt here only so the checks know which
  // pixels are inside.
  const LRect area = c.wholeWorld ? LRect{0, 0, W, H} : c.area;
  ASSERT_EQ(iterateDepth(c.depth, src, c.wholeWorld ? nullptr : &c.area, v, dst), ErrNone);
  switch (c.depth) {
    case PixelDepth::Eight: expectCopied<Pixel8>(dst, v, area); break;
    case PixelDepth::Sixteen: expectCopied<Pixel16>(dst, v, area); break;
    case PixelDepth::Float: expectCopied<PixelFloat>(dst, v, area); break;
  }
  // The pixel function runs once per pixel but is not recorded; only the single iterate call is in
  // the ledger.
  ASSERT_EQ(host.ledger().size(), 1u);  // pixel calls are not host calls
  EXPECT_EQ(host.ledger().entries()[0].function, "iterate");
  const IterateRecord r = host.iterations().at(0);
  // Example, Part16Two {3, 2, 30, 20}: 27 columns by 18 rows gives 486 pixels; EmptyArea8 gives 0.
  EXPECT_EQ(r.pixels, static_cast<std::int64_t>(area.right - area.left) * (area.bottom - area.top));
}

const CoverCase kCoverCases[] = {
    {"Whole8One", PixelDepth::Eight, 1, true, {}, 0, 0},
    {"Whole8Two", PixelDepth::Eight, 2, true, {}, 0, 0},
    {"Whole8Four", PixelDepth::Eight, 4, true, {}, 0, 0},
    {"Part16Two", PixelDepth::Sixteen, 2, false, {3, 2, 30, 20}, 8, 0},
    {"PartFloatThree", PixelDepth::Float, 3, false, {0, 5, 37, 6}, 0, 16},
    {"SinglePixelFloat", PixelDepth::Float, 2, false, {36, 22, 37, 23}, 0, 0},
    {"EmptyArea8", PixelDepth::Eight, 2, false, {5, 5, 5, 9}, 0, 0},
    // Rows at odd addresses: pixels go through aligned copies.
    {"MisalignedFloatRows", PixelDepth::Float, 2, true, {}, 2, 6},
    {"Misaligned16Rows", PixelDepth::Sixteen, 1, false, {1, 1, 36, 22}, 1, 3},
};

INSTANTIATE_TEST_SUITE_P(Table, IterateCoverage, ::testing::ValuesIn(kCoverCases),
                         fake::ByName());

// ---------------------------------------------------------------- clipping and refusal

struct ClipCase {
  const char *name;
  std::int32_t srcW, srcH, srcRowBytes;  // 8-bit worlds
  std::int32_t dstW, dstH, dstRowBytes;
  LRect area;
  PfErr result;
  std::int64_t pixels;
  const char *note;
};

class IterateClipping : public ::testing::TestWithParam<ClipCase> {};

TEST_P(IterateClipping, ClipsToTheWorldsOrRefuses) {
  const ClipCase &c = GetParam();
  Host host(&fake::ScriptedEntry);
  host.setThreads(2);
  // Each buffer is made for 8 by 8 pixels; the declared geometry set below may claim more or less.
  World src(PixelDepth::Eight, 8, 8);
  World dst(PixelDepth::Eight, 8, 8);
  // Declared geometry may differ from what the buffer was made for.
  src.view().width = c.srcW;
  src.view().height = c.srcH;
  src.view().rowBytes = c.srcRowBytes;
  dst.view().width = c.dstW;
  dst.view().height = c.dstH;
  dst.view().rowBytes = c.dstRowBytes;
  // Larger than any clipped area, so every visit index stays inside the counters.
  Visits v(64, 64);
  InData in{};
  const PfErr r =
      iterate8SuiteTable()->iterate(&in, 0, 8, src.get(), &c.area, &v, &Copy8, dst.get());
  EXPECT_EQ(r, c.result);
  // A record is kept even when the call is refused, carrying zero pixels and the reason.
  const IterateRecord rec = host.iterations().at(0);
  EXPECT_EQ(rec.pixels, c.pixels);
  EXPECT_EQ(rec.note, c.note);
}

// The buffers hold 8 x 8 pixels at 32 row bytes (256 bytes).
const ClipCase kClipCases[] = {
    {"Fits", 8, 8, 32, 8, 8, 32, {0, 0, 8, 8}, ErrNone, 64, ""},
    {"AreaBeyondBoth", 8, 8, 32, 8, 8, 32, {-2, -3, 10, 12}, ErrNone, 64, "clipped"},
    {"NarrowerSource", 5, 8, 32, 8, 8, 32, {0, 0, 8, 8}, ErrNone, 40, "clipped"},
    {"ShorterDestination", 8, 8, 32, 8, 3, 32, {0, 0, 8, 8}, ErrNone, 24, "clipped"},
    {"OutsideEntirely", 8, 8, 32, 8, 8, 32, {20, 20, 30, 30}, ErrNone, 0, "clipped"},
    {"SourceRowsTooLong", 8, 8, 40, 8, 8, 32, {0, 0, 8, 8}, ErrBadCallbackParam, 0,
     "source buffer does not hold the area"},
    {"DestinationRowsTooLong", 8, 8, 32, 8, 8, 36, {0, 0, 8, 8}, ErrBadCallbackParam, 0,
     "destination buffer does not hold the area"},
    {"NegativeRowBytes", 8, 8, -32, 8, 8, 32, {0, 0, 8, 8}, ErrBadCallbackParam, 0,
     "source buffer does not hold the area"},
    // Rows shorter than the row: pixels share bytes; run on one thread.
    {"OverlappingRowsInBuffer", 8, 8, 16, 8, 8, 16, {0, 0, 8, 8}, ErrNone, 64, ""},
};

// Example, SourceRowsTooLong: 40 row bytes times 8 rows needs 320 bytes, more than the 256
// allocated, so the call is refused; NarrowerSource instead clips to 5 by 8 = 40 pixels.
INSTANTIATE_TEST_SUITE_P(Table, IterateClipping, ::testing::ValuesIn(kClipCases),
                         fake::ByName());

TEST(IterateRefusal, WorldsTheHostDidNotMakeAreRefused) {
  Host host(&fake::ScriptedEntry);
  World real(PixelDepth::Eight, 4, 4);
  // Copies a host world's fields, but the copy lives at an address the host did not hand out.
  EffectWorld fake = real.view();  // same fields, not a host world
  World moved(PixelDepth::Eight, 4, 4);
  // A host world whose data pointer was moved into another world's buffer.
  moved.view().data = real.bytes();  // a view pointing at another buffer
  Visits v(4, 4);
  InData in{};
  const auto *suite = iterate8SuiteTable();
  EXPECT_EQ(suite->iterate(&in, 0, 4, &fake, nullptr, &v, &Copy8, real.get()), ErrBadCallbackParam);
  EXPECT_EQ(suite->iterate(&in, 0, 4, real.get(), nullptr, &v, &Copy8, &fake), ErrBadCallbackParam);
  EXPECT_EQ(suite->iterate(&in, 0, 4, real.get(), nullptr, &v, &Copy8, moved.get()),
            ErrBadCallbackParam);
  EXPECT_EQ(suite->iterate(&in, 0, 4, real.get(), nullptr, &v, nullptr, real.get()),
            ErrBadCallbackParam);
  // Every refusal happens before any pixel is visited.
  for (const auto &c : v.count) EXPECT_EQ(c.load(), 0);
  // Foreign or altered worlds are refused without a violation; only the null pixel function
  // records one.
  EXPECT_EQ(host.ledger().violations().size(), 1u);  // the null pixel function
}

// ---------------------------------------------------------------- first error

struct StopAt {
  // A negative x makes every pixel fail, as the multi-thread test uses.
  std::int32_t x, y;  // where the error is returned; x < 0: at every pixel
  std::atomic<int> calls{0};
};

PfErr PELVOR_CALL FailAt(void *refcon, std::int32_t x, std::int32_t y, const Pixel8 *, Pixel8 *) {
  auto *s = static_cast<StopAt *>(refcon);
  ++s->calls;
  // 42 is the error code that the iterate call must pass back unchanged.
  return s->x < 0 || (x == s->x && y == s->y) ? 42 : ErrNone;
}

TEST(IterateFirstError, InlineRunStopsAtTheFailingPixel) {
  Host host(&fake::ScriptedEntry);
  World w(PixelDepth::Eight, 16, 40);
  StopAt stop{5, 3};
  InData in{};
  EXPECT_EQ(iterate8SuiteTable()->iterate(&in, 0, 40, w.get(), nullptr, &stop, &FailAt, w.get()),
            42);
  // With the default thread setting the run stops at the failing pixel: 3 full rows of 16 plus x =
  // 0..5 gives 54 calls.
  EXPECT_EQ(stop.calls.load(), 3 * 16 + 6);  // rows 0..2, then row 3 up to x = 5
  EXPECT_EQ(host.ledger().entries()[0].result, 42);
}

class IterateFirstError : public ::testing::TestWithParam<int> {};

// Every pixel fails: each thread stops at its first pixel and takes no other row.
TEST_P(IterateFirstError, NoRowIsHandedOutAfterAnError) {
  Host host(&fake::ScriptedEntry);
  host.setThreads(GetParam());
  World w(PixelDepth::Eight, 16, 400);
  StopAt stop{-1, 0};
  InData in{};
  EXPECT_EQ(iterate8SuiteTable()->iterate(&in, 0, 400, w.get(), nullptr, &stop, &FailAt, w.get()),
            42);
  EXPECT_GE(stop.calls.load(), 1);
  // Each thread fails on its first pixel and takes no further row, so there is at least one call
  // and at most one per thread.
  EXPECT_LE(stop.calls.load(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Threads, IterateFirstError, ::testing::Values(1, 2, 4));

}  // namespace
}  // namespace pelvor::hostmodel
