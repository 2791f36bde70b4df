// The code generator against the stock 5.2 compiler: for sources in the
// common language (whole numbers, no console operators) every function's
// instructions, lines, constants, locals and upvalues must match the
// listings that data/make_stock_listings.py recorded from it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compile_harness.h"
#include "proto_dump.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// (title, text) of each "-- chunk: title" section.
std::vector<std::pair<std::string, std::string>> split(const std::string &text, const std::string &marker) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = text.find(marker);
  while (pos != std::string::npos) {
    size_t title_end = text.find('\n', pos);
    std::string title = text.substr(pos + marker.size(), title_end - pos - marker.size());
    size_t next = text.find(marker, title_end);
    size_t body_end = next == std::string::npos ? text.size() : next;
    out.emplace_back(title, text.substr(title_end + 1, body_end - title_end - 1));
    pos = next;
  }
  return out;
}

TEST(StockListings, EveryChunkCompilesToTheStockListing) {
  std::string dir = K3_TEST_DATA_DIR;
  auto chunks = split(read_file(dir + "/stock_corpus.lua"), "-- chunk: ");
  auto expected = split(read_file(dir + "/stock_listings.txt"), "== ");
  ASSERT_FALSE(chunks.empty());
  ASSERT_EQ(chunks.size(), expected.size());
  CompileHarness h;
  for (size_t i = 0; i < chunks.size(); i++) {
    SCOPED_TRACE(chunks[i].first);
    ASSERT_EQ(chunks[i].first, expected[i].first);
    ASSERT_EQ(h.compile(chunks[i].second), 0) << h.message();
    EXPECT_EQ(k3_dump_proto(h.proto()), expected[i].second);
  }
}

}  // namespace
