// The player started on a data.pod that is cut short, or whole but without a
// usable interface pod or font: it says which, on standard output in the
// start-up's words and with the reason on standard error and in log.txt,
// and ends with status 1 rather than running without text or pictures.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string generated = K3_BIN_DIR "/data.pod";

struct run_result {
  std::string out, err, log;
  int status;
};

// A copy of the player in its own folder, beside the data.pod under test.
class PlayerFolder {
public:
  PlayerFolder() {
    fs::copy_file(K3_BIN_DIR "/kuvo3_dyn", folder_.file("kuvo3_dyn"));
    fs::permissions(folder_.file("kuvo3_dyn"), fs::perms::owner_exec, fs::perm_options::add);
  }
  std::string pod() const { return folder_.file("data.pod"); }

  // Starts the player headless with a private HOME. A player that does not
  // end by itself (it started) is stopped by timeout and reads as status 124
  // (the guard is far beyond any run on a busy host, within the test's limit).
  run_result run() {
    std::string err_file = home_.file("stderr.txt");
    std::string line = "HOME='" + home_.path() + "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 " +
                       folder_.file("kuvo3_dyn") + " -headless 2>'" + err_file + "'";
    run_result r{"", "", "", -1};
    FILE *p = popen(line.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = k3test::read_file(err_file);
    for (const auto &e : fs::recursive_directory_iterator(home_.path()))
      if (e.path().filename() == "log.txt") r.log = k3test::read_file(e.path());
    return r;
  }

private:
  k3test::TempDir folder_, home_;
};

// Where each item chunk of data.pod starts and ends.
struct chunk {
  size_t start, end;
};
std::vector<chunk> item_chunks(const std::string &b) {
  auto get32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | (unsigned char)b[at + i];
    return (size_t)v;
  };
  std::vector<chunk> items;
  size_t at = 8 + 68;
  while (at + 80 <= b.size()) {
    std::string tag = b.substr(at, 4);
    size_t end = tag == "CFIL" ? at + 8 + 4 + 64 + get32(at + 8) : at + 8 + 4 + 64 + 4 + get32(at + 76);
    items.push_back({at, end});
    at = end;
  }
  return items;
}

void expect_refused(const run_result &r, const std::string &pod, const std::string &reason, const std::string &what) {
  EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
  EXPECT_NE(r.out.find("couldn't load " + pod + "\n"), std::string::npos) << what << "\n" << r.out;
  std::string line = "couldn't load " + pod + ": " + reason + "\n";
  EXPECT_NE(r.err.find(line), std::string::npos) << what << "\n" << r.err;
  EXPECT_NE(r.log.find(line), std::string::npos) << what;
}

TEST(DamagedDataPod, CutShortAnywhereIsRefused) {
  std::string whole = k3test::read_file(generated);
  std::vector<chunk> items = item_chunks(whole);
  ASSERT_GE(items.size(), 4u);
  ASSERT_EQ(items.back().end, whole.size());
  const size_t body = 8 + 4 + 64;  // a raw file chunk's data follows its name
  struct {
    const char *what;
    size_t cut;
  } cuts[] = {
      {"in the pod header", 40},
      {"in the system cart's chunk header", items[0].start + 6},
      {"inside the interface pod", (items[1].start + items[1].end) / 2},
      {"in the font item's name", items[2].start + 20},
      {"at the font's first glyph", items[2].start + body + 80},
      {"in the middle of the font", (items[2].start + items[2].end) / 2},
      {"one byte before the font's end", items[2].end - 1},
      {"inside the head cart", (items[3].start + items[3].end) / 2},
      {"one byte before the archive's end", whole.size() - 1},
  };
  for (auto &c : cuts) {
    PlayerFolder p;
    k3test::write_file(p.pod(), whole.substr(0, c.cut));
    expect_refused(p.run(), p.pod(), "it is cut short or damaged", c.what);
  }
}

TEST(DamagedDataPod, MissingArchiveSaysSo) {
  PlayerFolder p;
  expect_refused(p.run(), p.pod(), "there is no such file", "no data.pod");
  k3test::write_file(p.pod(), "neither archive nor pod");
  expect_refused(p.run(), p.pod(), "it holds no archive", "text");
}

// The generated data.pod with one item replaced by the file change makes.
cpod *changed_data_pod(int item, const std::function<void(cfile *)> &change) {
  cpod *data = vusk_load_pod(generated.c_str());
  if (!data) return nullptr;
  cfile *f = static_cast<cfile *>(cpod_get_item(data, item, VUSK_TYPE_FILE));
  if (f) change(f);
  return data;
}

// Replaces a file item's bytes.
void set_bytes(cfile *f, const std::string &bytes) {
  f->size = f->pos = 0;
  vusk_fwrite(bytes.data(), 1, (int)bytes.size(), f);
  f->pos = 0;
}

// The item's bytes read as a pod, changed, and written back.
std::function<void(cfile *)> rewrite_pod(const std::function<void(cpod *)> &change) {
  return [change](cfile *f) {
    f->pos = 0;
    cpod *inner = vusk_load_pod_file(f);
    ASSERT_NE(inner, nullptr);
    change(inner);
    cfile *out = vusk_create_buffer(0);
    vusk_save_pod_file(inner, out);
    set_bytes(f, std::string(reinterpret_cast<char *>(out->data), (size_t)out->size));
    vusk_fclose(out);
    vusk_destroy_pod(inner);
  };
}

void keep_first(cpod *pod, int n) {
  for (int i = pod->count - 1; i >= n; i--) cpod_delete_item(pod, i);
}

TEST(DamagedDataPod, WholeArchiveWithoutAUsableFontOrInterfacePodIsRefused) {
  const std::string no_font = "item 2 is no usable font", no_gfx = "item 1 is no usable interface pod";
  struct {
    const char *what;
    int item;
    std::function<void(cfile *)> change;
    std::string reason;
  } cases[] = {
      {"font of 100 glyphs", 2, rewrite_pod([](cpod *font) { keep_first(font, 100); }), no_font},
      {"font that is no archive", 2, [](cfile *f) { set_bytes(f, "font"); }, no_font},
      {"font pod cut inside", 2,
       [](cfile *f) { set_bytes(f, std::string(reinterpret_cast<char *>(f->data), (size_t)f->size / 2)); }, no_font},
      {"font with a 32-bit glyph among 8-bit ones", 2, rewrite_pod([](cpod *font) {
         vusk_destroy_bitmap(static_cast<cbitmap *>(font->items[65]));
         font->items[65] = vusk_create_bitmap(3, 5, 32);
       }),
       no_font},
      {"interface pod without its palette", 1, rewrite_pod([](cpod *gfx) { keep_first(gfx, 1); }), no_gfx},
      {"interface pod that is no archive", 1, [](cfile *f) { set_bytes(f, ""); }, no_gfx},
  };
  for (auto &c : cases) {
    cpod *data = changed_data_pod(c.item, c.change);
    ASSERT_NE(data, nullptr) << c.what;
    PlayerFolder p;
    vusk_save_pod(p.pod().c_str(), data);
    vusk_destroy_pod(data);
    expect_refused(p.run(), p.pod(), c.reason, c.what);
  }
}

}  // namespace
