// The native row kernels on samples from standard input, for comparing the
// WebAssembly build with them:
//   pelvor_row_reference KERNEL ORDER MODE CB CW MB MW YB YW KB KW < in > out
// KERNEL is 8, 16, 16full or float; ORDER 0 (ARGB) or 1 (RGBA). Samples are
// little-endian, four per pixel; the output has the input's size.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/pre_render_data.h"
#include "render/row16.h"
#include "render/row8.h"
#include "render/row_float.h"

namespace {

int Fail(const char *what) {
  std::fprintf(stderr, "pelvor_row_reference: %s\n", what);
  return 2;
}

std::vector<unsigned char> ReadAll(std::FILE *f) {
  std::vector<unsigned char> data;
  unsigned char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    data.insert(data.end(), buffer, buffer + n);
  return data;
}

template <class Sample, class Kernel>
int Run(const std::vector<unsigned char> &bytes, Kernel kernel) {
  if (bytes.size() % (4 * sizeof(Sample)) != 0) return Fail("input is not whole pixels");
  std::vector<Sample> in(bytes.size() / sizeof(Sample)), out(in.size());
  if (!bytes.empty()) std::memcpy(in.data(), bytes.data(), bytes.size());
  kernel(in.data(), out.data(), in.size() / 4);
  if (std::fwrite(out.data(), sizeof(Sample), out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
    return Fail("cannot write the output");
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 12) return Fail("usage: KERNEL ORDER MODE CB CW MB MW YB YW KB KW");
  int32_t v[10];
  for (int i = 0; i < 10; ++i) {
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(argv[i + 2], &end, 10);
    if (errno != 0 || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return Fail("bad number");
    v[i] = static_cast<int32_t>(n);
  }
  const auto order = static_cast<pelvor::ChannelOrder>(v[0]);
  const pelvor::PreRenderData d{1.0, v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]};
  const std::vector<unsigned char> bytes = ReadAll(stdin);
  const std::string kernel = argv[1];
  if (kernel == "8")
    return Run<uint8_t>(bytes, [&](auto in, auto out, size_t n) { pelvor::ProcessRow8(d, order, in, out, n); });
  if (kernel == "16")
    return Run<uint16_t>(bytes, [&](auto in, auto out, size_t n) { pelvor::ProcessRow16(d, order, in, out, n); });
  if (kernel == "16full")
    return Run<uint16_t>(bytes, [&](auto in, auto out, size_t n) {
      pelvor::ProcessRow16FullRange(d, order, in, out, n);
    });
  if (kernel == "float")
    return Run<float>(bytes, [&](auto in, auto out, size_t n) { pelvor::ProcessRowFloat(d, order, in, out, n); });
  return Fail("KERNEL is 8, 16, 16full or float");
}
