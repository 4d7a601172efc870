// Public test images (corpus/SOURCES.md) run as one table: every file named
// "render" in corpus/manifest.tsv renders, through the decode worker, to the
// same samples as its reference decode (corpus/reference, made by an
// independent decoder) rendered through libtiff's side; every other file is
// refused with the one line the manifest gives. Default levels, so that the
// effect itself changes nothing at 8 bits.
#include "tests/tools/tool_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pelvor::tooltest {
namespace {

const fs::path Corpus = fs::path(PELVOR_TEST_SOURCE_DIR) / "corpus";

struct CorpusRow {
  std::string file;
  // "render"; "render-first-page", for a file of several pages whose first
  // renders and the run says once that only it is used; or the error after
  // "FILE: cannot read: ".
  std::string expect;
  int toleranceLevels = 0;  // how far (in 8-bit levels) a sample may lie from the reference's
};

// Tab-separated fields; an empty field is kept.
std::vector<std::string> Fields(const std::string &line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// Whether the running OpenImageIO lies in a fifth column's range: "<2.5" or
// ">=2.5" (a file that a newer library reads where an older one refuses it);
// an empty or missing column holds for every version.
bool LibraryInRange(const std::string &range) {
  if (range.empty()) return true;
  const bool below = range.rfind("<", 0) == 0 && range.rfind("<=", 0) != 0;
  const bool atLeast = range.rfind(">=", 0) == 0;
  if (!below && !atLeast) throw std::runtime_error("manifest: unknown OpenImageIO range " + range);
  const std::string version = range.substr(below ? 1 : 2);
  const std::size_t dot = version.find('.');
  const int wanted = std::stoi(version.substr(0, dot)) * 10000 + std::stoi(version.substr(dot + 1)) * 100;
  return below == (OIIO::openimageio_version() < wanted);
}

std::vector<CorpusRow> Manifest() {
  std::vector<CorpusRow> rows;
  std::ifstream in(Corpus / "manifest.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = Fields(line);
    if (fields.size() < 2) continue;
    // A third column names the reference's decoder (make_reference.sh); a
    // fourth, the levels a sample may differ where the format leaves the
    // rounding of interpolated values to the decoder (BC5's sevenths and
    // fifths: Pillow rounds down, OpenImageIO up from six sevenths or four
    // fifths); a fifth, the OpenImageIO versions the row holds for.
    if (fields.size() >= 5 && !LibraryInRange(fields[4])) continue;
    CorpusRow row{fields[0], fields[1]};
    if (fields.size() >= 4 && !fields[3].empty()) row.toleranceLevels = std::stoi(fields[3]);
    rows.push_back(row);
  }
  return rows;
}

// Colour and alpha of a rendered file as floats; a file without alpha is
// opaque.
std::vector<float> Rgba(const FileImage<float> &image) {
  std::vector<float> out;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  const std::size_t n = static_cast<std::size_t>(image.channels);
  for (std::size_t p = 0; p < pixels; ++p) {
    for (std::size_t c = 0; c < 3; ++c) out.push_back(image.samples[p * n + c]);
    out.push_back(image.alpha >= 0 ? image.samples[p * n + static_cast<std::size_t>(image.alpha)] : 1.0f);
  }
  return out;
}

TEST(Corpus, EachFileRendersLikeItsReferenceDecodeOrIsRefusedInOneLine) {
  const std::vector<CorpusRow> rows = Manifest();
  ASSERT_GE(rows.size(), 10u);
  ScratchFolder dir;
  for (const CorpusRow &row : rows) {
    SCOPED_TRACE(row.file);
    const fs::path input = Corpus / "files" / row.file;
    ASSERT_TRUE(fs::is_regular_file(input));
    const fs::path output = dir / (row.file + ".out.tif");
    const RunResult run = RunRender({input.string(), "-o", output.string(), "-q"});
    if (row.expect != "render" && row.expect != "render-first-page") {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "pelvor-render: error: " + input.string() + ": cannot read: " + row.expect + "\n");
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, row.expect == "render" ? std::string()
                                              : "pelvor-render: warning: " + input.string() +
                                                    ": has more than one page; only the first is used\n");
    const fs::path reference = Corpus / "reference" / (row.file + ".tif");
    const fs::path referenceOut = dir / (row.file + ".ref.tif");
    const RunResult ref = RunRender({reference.string(), "-o", referenceOut.string(), "-q"});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    const FileImage<float> got = ReadFile<float>(output);
    const FileImage<float> want = ReadFile<float>(referenceOut);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    const std::vector<float> a = Rgba(got);
    const std::vector<float> b = Rgba(want);
    const float allowed = static_cast<float>(row.toleranceLevels) / 255.0f + 1e-6f;
    int differing = 0;
    for (std::size_t i = 0; i < a.size() && differing < 3; ++i) {
      if (std::fabs(a[i] - b[i]) > allowed) {
        ++differing;
        ADD_FAILURE() << "pixel " << i / 4 << " channel " << i % 4 << ": " << a[i] << " against the reference's "
                      << b[i];
      }
    }
  }
}

}  // namespace
}  // namespace pelvor::tooltest
