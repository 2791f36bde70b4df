// Scripts that our core and the stock interpreter must print identically,
// over the class where the two languages agree. Position prefixes
// ("chunk:line: ") are stripped from both sides: the console's runtime
// errors carry none.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/lang/vm/vm_util.h"

namespace {

const std::string kData = K3_TEST_DATA_DIR;

bool have_stock() { return std::system("lua5.2 -v >/dev/null 2>&1") == 0; }

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool is_chunk_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '/' || c == '-';
}

// End of a position prefix `chunk:line: ` starting at i (a `[string "..."]`
// or a file-like name, a colon, digits, a colon and a blank), or i when none.
size_t position_prefix_end(const std::string &s, size_t i) {
  size_t k = i;
  if (s.compare(i, 9, "[string \"") == 0) {
    const size_t q = s.find('"', i + 9);
    if (q == std::string::npos || q + 1 >= s.size() || s[q + 1] != ']') return i;
    k = q + 2;
  } else {
    while (k < s.size() && is_chunk_name_char(s[k])) k++;
    if (k == i) return i;
  }
  if (k >= s.size() || s[k] != ':') return i;
  size_t d = ++k;
  while (k < s.size() && s[k] >= '0' && s[k] <= '9') k++;
  if (k == d || s.compare(k, 2, ": ") != 0) return i;
  return k + 2;
}

std::string strip_positions(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t end = position_prefix_end(s, i);
    if (end > i) {
      i = end;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Output of the stock interpreter, then "ERROR: message" when it failed.
std::string run_stock(const std::string &script) {
  std::string cmd = "lua5.2 " + kData + "/stock_shim.lua " + script + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int rc = pclose(p);
  if (rc != 0) {
    // The last line is the error message.
    std::string body = out;
    if (!body.empty() && body.back() == '\n') body.pop_back();
    size_t nl = body.rfind('\n');
    std::string msg = nl == std::string::npos ? body : body.substr(nl + 1);
    std::string printed = nl == std::string::npos ? "" : body.substr(0, nl + 1);
    return printed + "ERROR: " + msg + "\n";
  }
  return out;
}

std::string run_ours(const std::string &script) {
  k3run_result r = k3run_script(read_file(script), "@" + script);
  std::string out = r.out;
  if (r.status != 0) out += "ERROR: " + r.error + "\n";
  return out;
}

class Differential : public ::testing::TestWithParam<std::string> {};

TEST_P(Differential, SameOutputAsStock) {
  if (!have_stock()) GTEST_SKIP() << "lua5.2 not installed";
  std::string script = kData + "/diff/" + GetParam();
  std::string stock = strip_positions(run_stock(script));
  std::string ours = strip_positions(run_ours(script));
  EXPECT_EQ(ours, stock) << "script " << GetParam();
}

std::vector<std::string> scripts() {
  std::vector<std::string> v;
  for (const auto &e : std::filesystem::directory_iterator(kData + "/diff")) {
    if (e.path().extension() == ".lua") v.push_back(e.path().filename().string());
  }
  std::sort(v.begin(), v.end());
  return v;
}

INSTANTIATE_TEST_SUITE_P(Scripts, Differential, ::testing::ValuesIn(scripts()),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                           std::string n = i.param.substr(0, i.param.size() - 4);
                           for (char &c : n) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

}  // namespace
