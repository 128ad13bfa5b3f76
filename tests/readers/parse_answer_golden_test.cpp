// The parse answers byte for byte: every screenplay and project of the shared corpus, and large
// generated ones, against the answers that the earlier tree writer (nlohmann's dump of a built
// JSON value) gave for the same inputs.
// QC_WRITE_GOLDEN=1 rewrites the golden files (only ever from a tree whose answers are trusted).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/digest.h"
#include "kit/corpus.h"
#include "readers/fdx.h"
#include "readers/large_inputs.h"
#include "readers/scrivener_project.h"

namespace qc::readers {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = qc::testing::corpus_path();
const fs::path kGolden = fs::path(QC_SOURCE_DIR) / "tests" / "readers" / "golden";

bool writing_golden() {
  const char* v = std::getenv("QC_WRITE_GOLDEN");
  return v && std::string(v) == "1";
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The answer from the records, which the answer written while parsing must equal byte for byte
// (and fail where it fails, with the same text).
std::string fdx_answer(const std::string& xml) {
  auto streamed = write_fdx_document_json(xml);
  const std::string as_streamed =
      streamed.ok() ? streamed.value()
                    : (streamed.error_record().code == kFdxParseFailed ? "error " : "write error ") + streamed.error();
  auto parsed = read_fdx_document(xml);
  std::string from_records;
  if (!parsed.ok()) {
    from_records = "error " + parsed.error();
  } else {
    auto written = serialize_fdx_parse_result(std::move(parsed).value());
    from_records = written.ok() ? written.value() : "write error " + written.error().text;
  }
  EXPECT_TRUE(as_streamed == from_records) << "the answer written while parsing differs:\n"
                                           << as_streamed.substr(0, 300) << "\n"
                                           << from_records.substr(0, 300);
  return from_records;
}

std::string scrivener_answer(const fs::path& project) {
  auto read = read_scrivener_project(project);
  if (!read.ok()) return "error " + read.error();
  auto written = write_scrivener_parse_result_json(read.value());
  return written.ok() ? written.value() : "write error " + written.error().text;
}

// Small answers are kept whole so that a difference shows; large ones as digest and length.
void expect_golden(const std::string& name, const std::string& answer, bool whole) {
  const fs::path file = kGolden / (name + (whole ? ".json" : ".sha256"));
  const std::string kept = whole ? answer : sha256_hex(answer) + " " + std::to_string(answer.size()) + "\n";
  if (writing_golden()) {
    fs::create_directories(kGolden);
    std::ofstream(file, std::ios::binary) << kept;
    return;
  }
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(read_all(file), kept) << name;
}

std::vector<fs::path> corpus_files(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == extension) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ParseAnswerGolden, CorpusScreenplays) {
  QC_SKIP_WITHOUT_CORPUS(kCorpus / "fdx");
  const auto files = corpus_files(kCorpus / "fdx", ".fdx");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) expect_golden("fdx_" + f.stem().string(), fdx_answer(read_all(f)), true);
}

TEST(ParseAnswerGolden, CorpusProject) {
  QC_SKIP_WITHOUT_CORPUS(kCorpus / "scriv" / "marion.scriv");
  expect_golden("scriv_marion", scrivener_answer(kCorpus / "scriv" / "marion.scriv"), true);
}

TEST(ParseAnswerGolden, GeneratedScreenplays) {
  const std::pair<std::size_t, std::uint32_t> cases[] = {{2000, 1}, {200000, 2}, {6u << 20, 3}};
  for (const auto& [bytes, seed] : cases) {
    const std::string answer = fdx_answer(testing::generated_screenplay(bytes, seed));
    ASSERT_EQ(answer.rfind("{\"title\":", 0), 0u) << answer.substr(0, 200);
    expect_golden("fdx_generated_" + std::to_string(seed), answer, bytes < 10000);
  }
}

TEST(ParseAnswerGolden, GeneratedProjectsWithTheCorpusDocuments) {
  struct Case {
    int documents;
    std::size_t document_bytes;
    std::uint32_t seed;
    bool with_corpus;
  };
  const Case cases[] = {{3, 300, 1, false}, {600, 6000, 3, false}, {60, 3000, 2, true}};
  for (const auto& c : cases) {
    // The corpus case comes last so that the others still run without the corpus.
    if (c.with_corpus) QC_SKIP_WITHOUT_CORPUS(kCorpus / "rtf");
    testing::TempFolder tmp;
    const auto bundle = testing::generated_scrivener_bundle(
        tmp.path(), c.documents, c.document_bytes, c.seed,
        c.with_corpus ? corpus_files(kCorpus / "rtf", ".rtf") : std::vector<fs::path>{});
    const std::string answer = scrivener_answer(bundle);
    ASSERT_EQ(answer.rfind("{\"title\":\"Generated\"", 0), 0u) << answer.substr(0, 200);
    expect_golden("scriv_generated_" + std::to_string(c.seed), answer, c.documents < 10);
  }
}

}  // namespace
}  // namespace qc::readers
