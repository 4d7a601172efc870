// Which path the row kernels take: the fastest available, or a lower one
// named by the environment variable. Run as it stands and, from ctest, under
// each value of the variable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "render/row_common.h"

namespace pelvor {
namespace {

// The path a name stands for where the processor has it, else the fastest
// below it that it has.
RowPath Expected(RowPath named) {
  switch (named) {
    case RowPath::Avx512:
      if (RowPathAvailable(RowPath::Avx512))
        return RowPath::Avx512;
      [[fallthrough]];
    case RowPath::Avx2:
      if (RowPathAvailable(RowPath::Avx2))
        return RowPath::Avx2;
      [[fallthrough]];
    case RowPath::Simd128:
      if (RowPathAvailable(RowPath::Simd128))
        return RowPath::Simd128;
      [[fallthrough]];
    case RowPath::Plain: return RowPath::Plain;
  }
  return RowPath::Plain;
}

TEST(RowPathUpTo, TakesTheNamedPathOrTheFastestBelowIt) {
  const RowPath fastest = Expected(RowPath::Avx512);
  const struct {
    const char *name;
    RowPath want;
  } cases[] = {
      {"plain", RowPath::Plain},
      {"simd128", Expected(RowPath::Simd128)},
      {"avx2", Expected(RowPath::Avx2)},
      {"avx512", fastest},
      // No limit: no variable, an empty one, and names it does not know,
      // which are matched exactly.
      {nullptr, fastest},
      {"", fastest},
      {"AVX2", fastest},
      {"avx2 ", fastest},
      {"sse2", fastest},
  };
  for (const auto &c : cases)
    EXPECT_EQ(RowPathName(RowPathUpTo(c.name)), std::string(RowPathName(c.want)))
        << (c.name ? c.name : "(unset)");
  for (const RowPath p : {RowPath::Plain, RowPath::Avx2, RowPath::Simd128, RowPath::Avx512})
    EXPECT_EQ(RowPathUpTo(RowPathName(p)), Expected(p)) << RowPathName(p);
}

// The kernels take what the process's environment asks for.
TEST(FastestRowPath, FollowsTheEnvironment) {
  const char *named = std::getenv(RowPathVariable);
  EXPECT_EQ(FastestRowPath(), RowPathUpTo(named));
  for (const RowPath p : {RowPath::Plain, RowPath::Avx2, RowPath::Simd128, RowPath::Avx512}) {
    if (named != nullptr && RowPathAvailable(p) && std::string(named) == RowPathName(p)) {
      EXPECT_EQ(FastestRowPath(), p) << named;
    }
  }
  EXPECT_TRUE(RowPathAvailable(FastestRowPath()));
}

} // namespace
} // namespace pelvor
