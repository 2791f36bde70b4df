// Readers of the generator's art sources: palette list, glyph grids and
// picture commands.
#include <math.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "framework/raster/vusk_bitmap.h"
#include "tools/podgen/podgen.h"

namespace {

[[noreturn]] void fail(const std::string &where, int line, const std::string &what) {
  throw podgen_error{where + ":" + std::to_string(line) + ": " + what};
}

// Splits on any run of whitespace; a blank or all-space string gives an empty vector.
std::vector<std::string> split_words(const std::string &s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Lines with comments ('#' at the start) and blank lines dropped, each with
// its line number.
std::vector<std::pair<int, std::string>> content_lines(const std::string &path) {
  // The whole file is read first, so a missing file throws before any parsing starts.
  std::istringstream in(podgen_read_file(path));
  std::vector<std::pair<int, std::string>> out;
  std::string line;
  // n counts every physical line, including the dropped ones, so reported numbers match the file
  // as an editor shows it.
  int n = 0;
  while (std::getline(in, line)) {
    n++;
    // Strips the carriage return of CRLF files so it never ends up in the last word of a line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // A '#' after leading spaces or tabs still marks a comment line.
    if (first == std::string::npos || line[first] == '#') continue;
    out.emplace_back(n, line);
  }
  return out;
}

int parse_int(const std::string &s, const std::string &where, int line) {
  char *end = nullptr;
  // Base 10 only; end points past the last digit read, so "12x" leaves 'x' there and is rejected,
  // as is an empty string.
  long v = strtol(s.c_str(), &end, 10);
  if (s.empty() || *end) fail(where, line, "not a number: " + s);
  return (int)v;
}

uint32_t parse_rgb(const std::string &s, const std::string &where, int line) {
  // Exactly six hex digits are accepted; the value comes back as 0xRRGGBB, with red in bits 16-23.
  if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    fail(where, line, "not an rrggbb colour: " + s);
  return (uint32_t)strtoul(s.c_str(), nullptr, 16);
}

}  // namespace

std::string podgen_read_file(const std::string &path, bool optional) {
  // Binary mode keeps the bytes unchanged, including carriage returns that content_lines strips
  // later.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // An optional missing file gives an empty string, the same result as an existing empty file.
    if (optional) return {};
    throw podgen_error{path + ": cannot be read"};
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- palette

void podgen_read_palette(const std::string &path, cpalette *palette) {
  // Tracks which entries the file set, both for the required-colour checks and so the mixing loop
  // leaves them alone.
  bool listed[256] = {};
  for (auto &[n, line] : content_lines(path)) {
    auto w = split_words(line);
    if (w.size() != 2) fail(path, n, "expected <index> <rrggbb>");
    int i = parse_int(w[0], path, n);
    if (i < 0 || i > 255) fail(path, n, "index outside 0..255");
    uint32_t c = parse_rgb(w[1], path, n);
    // rgb holds three bytes per entry, red first.
    palette->rgb[i * 3] = (unsigned char)(c >> 16);
    palette->rgb[i * 3 + 1] = (unsigned char)(c >> 8);
    palette->rgb[i * 3 + 2] = (unsigned char)c;
    listed[i] = true;
  }
  // Checked after all lines are read, so the order of lines in the file doesn't matter.
  for (int i = 0; i < 16; i++)
    if (!listed[i] || !listed[128 + i]) fail(path, 0, "the 32 console colours (0-15, 128-143) must all be listed");
  // Screenshots store colour 0 as entry 16, because a PNG's index 0 is
  // transparent: entry 16 must be colour 0's own colour.
  if (listed[16]) fail(path, 0, "entry 16 is colour 0's copy and cannot be listed");
  // Copies entry 0 into entry 16; marking it listed keeps the mixing loop below from overwriting
  // it.
  for (int ch = 0; ch < 3; ch++) palette->rgb[16 * 3 + ch] = palette->rgb[ch];
  listed[16] = true;
  // Entry 16k + i (and 144 + 16k + i for the extended set) mixes colours k
  // and i, so a picture that strays outside the console colours still shows
  // something related to them.
  for (int e = 16; e < 256; e++) {
    // Listed entries are kept, and so are 128..143, which the check above has already required.
    if (listed[e] || (e >= 128 && e < 144)) continue;
    int base = e < 128 ? 0 : 128;
    // For example entry 37 gives k = 2, i = 5 and becomes the channel-wise average of entries 2
    // and 5; entry 200 gives k = 4, i = 8 and mixes 132 and 136. Both sources are console colours,
    // so every mix reads values the file listed.
    int k = ((e - base) / 16) & 15, i = (e - base) & 15;
    for (int ch = 0; ch < 3; ch++)
      palette->rgb[e * 3 + ch] =
          (unsigned char)((palette->rgb[(base + k) * 3 + ch] + palette->rgb[(base + i) * 3 + ch]) / 2);
  }
}

// ---- font

namespace {

constexpr int GLYPH_HEIGHT = 5;
// Set glyph pixels hold 7 and clear ones 0; draw_text only tests for nonzero, so this value never
// reaches a picture.
constexpr unsigned char GLYPH_INK = 7;

void read_glyph_file(const std::string &path, int first, int last, int width, cbitmap *glyphs[PODGEN_GLYPHS]) {
  for (auto &[n, line] : content_lines(path)) {
    // The colon is searched from the first space on, so the code and label come before it and the
    // five rows after, as in "65 A: .#. #.# ### #.# #.#".
    size_t colon = line.find(':', line.find(' ') == std::string::npos ? 0 : line.find(' '));
    if (colon == std::string::npos) fail(path, n, "expected <code> <label>: <rows>");
    auto head = split_words(line.substr(0, colon));
    auto rows = split_words(line.substr(colon + 1));
    if (head.empty()) fail(path, n, "missing code");
    // Only the first word before the colon is read; the label is ignored.
    int code = parse_int(head[0], path, n);
    if (code < first || code > last) fail(path, n, "code outside this file's range");
    // Relies on the caller having set every slot to null beforehand.
    if (glyphs[code]) fail(path, n, "code listed twice");
    if ((int)rows.size() != GLYPH_HEIGHT) fail(path, n, "a glyph has 5 rows");
    // Each glyph is an 8-bit bitmap exactly width by 5; the array holds it from here on.
    cbitmap *g = vusk_create_bitmap(width, GLYPH_HEIGHT, 8);
    glyphs[code] = g;
    for (int y = 0; y < GLYPH_HEIGHT; y++) {
      if ((int)rows[y].size() != width)
        fail(path, n, "row " + std::to_string(y + 1) + " is not " + std::to_string(width) + " wide");
      for (int x = 0; x < width; x++) {
        char c = rows[y][x];
        if (c != '#' && c != '.') fail(path, n, "rows hold only '#' and '.'");
        g->rows[y][x] = c == '#' ? GLYPH_INK : 0;
      }
    }
  }
}

}  // namespace

void podgen_read_font(const std::string &narrow_path, const std::string &wide_path, cbitmap *glyphs[PODGEN_GLYPHS]) {
  // Cleared first so read_glyph_file can detect duplicates and the loop below can find gaps.
  for (int c = 0; c < PODGEN_GLYPHS; c++) glyphs[c] = nullptr;
  read_glyph_file(narrow_path, 0, 127, 3, glyphs);
  read_glyph_file(wide_path, 128, 255, 7, glyphs);
  for (int c = 0; c < PODGEN_GLYPHS; c++) {
    if (glyphs[c]) continue;
    // After both files only codes 0..15 may be missing; any other gap stops the run.
    if ((c >= 16 && c <= 127) || c >= 128) throw podgen_error{"font: no glyph for code " + std::to_string(c)};
    glyphs[c] = vusk_create_bitmap(3, GLYPH_HEIGHT, 8);  // control codes stay blank
  }
}

// ---- pictures

namespace {

struct canvas {
  cbitmap *b;
  const cpalette *pal;
  int letter_colour[26];

  // Off-canvas points are dropped silently, so shapes may extend past the edges; 8-bit pictures
  // store c as a palette index, 32-bit ones store its palette colour.
  void put(int x, int y, int c) {
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) return;
    if (b->bpp == 8) b->rows[y][x] = (unsigned char)c;
    else reinterpret_cast<uint32_t *>(b->rows[y])[x] = vusk_palette_colour(pal, c & 255);
  }
  void put_rgb(int x, int y, uint32_t rgb) {
    // Does nothing on 8-bit pictures; the top byte is set so the pixel is opaque.
    if (x < 0 || y < 0 || x >= b->width || y >= b->height || b->bpp != 32) return;
    reinterpret_cast<uint32_t *>(b->rows[y])[x] = 0xFF000000u | rgb;
  }
};

// The mapping grid rows use: digits and a-f name colours 0..15, capital letters their current
// letter colour, anything else gives -1.
int colour_of(char ch, const canvas &cv) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'Z') return cv.letter_colour[ch - 'A'];
  return -1;
}

void draw_text(canvas &cv, cbitmap *const glyphs[PODGEN_GLYPHS], int x, int y, int colour, const std::string &text) {
  for (unsigned char ch : text) {
    cbitmap *g = glyphs[ch];
    // A null entry is skipped and doesn't move the pen.
    if (!g) continue;
    for (int gy = 0; gy < g->height; gy++)
      for (int gx = 0; gx < g->width; gx++)
        if (g->rows[gy][gx]) cv.put(x + gx, y + gy, colour);
    // One blank column between glyphs, so a 3-wide glyph advances 4 pixels.
    x += g->width + 1;
  }
}

// Frame f of a ring of dots: the lit dot walks round, trailed by a dimmer one.
void draw_spinner(canvas &cv, double cx, double cy, double r, int dots, int frame, int head, int tail, int rest) {
  for (int i = 0; i < dots; i++) {
    // Dot 0 sits straight above the centre, as y grows downward, and the rest follow clockwise.
    double a = 2 * M_PI * i / dots - M_PI / 2;
    int x = (int)lround(cx + r * cos(a)), y = (int)lround(cy + r * sin(a));
    // Folded into 0..dots-1 even when frame < i; with dots = 8 and frame = 2, dot 2 is the head,
    // dot 1 the tail and the rest use rest.
    int step = ((frame - i) % dots + dots) % dots;
    int c = step == 0 ? head : step == 1 ? tail : rest;
    cv.put(x, y, c);
    // The head dot is drawn as a 2x2 block so it stands out from the single-pixel dots.
    if (step == 0) {
      cv.put(x + 1, y, c);
      cv.put(x, y + 1, c);
      cv.put(x + 1, y + 1, c);
    }
  }
}

struct source_line {
  int n;
  std::string text;
};

}  // namespace

void podgen_draw_pictures(const std::string &path, const cpalette *palette, cbitmap *const glyphs[PODGEN_GLYPHS],
                          std::map<int, cbitmap *> &pictures) {
  // Raw lines: grids may begin with '#'-free text only, so comments are
  // still whole lines starting with '#'.
  auto lines = content_lines(path);
  // Definitions are all collected in the first pass, so a picture can use one that appears later
  // in the file.
  std::map<std::string, std::vector<source_line>> defines;
  // blocks and headers run in parallel: headers[bi] gives the size and depth of blocks[bi].
  std::vector<std::pair<std::vector<int>, std::vector<source_line>>> blocks;  // positions, commands
  struct header {
    int w, h, depth;
  };
  std::vector<header> headers;

  // First pass: split into definitions and pictures.
  for (size_t i = 0; i < lines.size(); i++) {
    auto &[n, line] = lines[i];
    auto w = split_words(line);
    // content_lines drops blank lines, so w always has at least one word here.
    if (w[0] == "define") {
      if (w.size() != 2) fail(path, n, "define <name>");
      std::vector<source_line> body;
      // Body lines are copied unparsed; the loop stops on enddef and leaves i there, so the outer
      // loop's increment steps past it.
      for (i++; i < lines.size() && split_words(lines[i].second)[0] != "enddef"; i++)
        body.push_back({lines[i].first, lines[i].second});
      if (i == lines.size()) fail(path, n, "define without enddef");
      defines[w[1]] = body;
    } else if (w[0] == "picture") {
      if (w.size() != 5) fail(path, n, "picture <position or first-last> <width> <height> <depth>");
      int first, last;
      size_t dash = w[1].find('-');
      if (dash == std::string::npos) {
        // "10-13" gives first 10 and last 13, four frames; a single number gives a one-frame
        // range.
        first = last = parse_int(w[1], path, n);
      } else {
        first = parse_int(w[1].substr(0, dash), path, n);
        last = parse_int(w[1].substr(dash + 1), path, n);
      }
      if (first < 0 || last >= PODGEN_INTERFACE_ITEMS || last < first) fail(path, n, "position outside 0..249");
      header h{parse_int(w[2], path, n), parse_int(w[3], path, n), parse_int(w[4], path, n)};
      if (h.w < 1 || h.h < 1 || (h.depth != 8 && h.depth != 32)) fail(path, n, "bad picture size or depth");
      std::vector<int> positions;
      for (int p = first; p <= last; p++) positions.push_back(p);
      blocks.push_back({positions, {}});
      headers.push_back(h);
    } else {
      // Any other line belongs to the most recent picture header.
      if (blocks.empty()) fail(path, n, "command outside a picture");
      blocks.back().second.push_back({n, line});
    }
  }

  for (size_t bi = 0; bi < blocks.size(); bi++) {
    auto &[positions, commands] = blocks[bi];
    for (size_t frame = 0; frame < positions.size(); frame++) {
      int pos = positions[frame];
      // The map may already hold entries from the caller or from an earlier block; either makes
      // this position a duplicate.
      if (pictures.count(pos)) fail(path, commands.empty() ? 0 : commands[0].n, "position drawn twice");
      cbitmap *b = vusk_create_bitmap(headers[bi].w, headers[bi].h, headers[bi].depth);
      // Stored before drawing, so if a command fails the bitmap is still in the map for the
      // caller.
      pictures[pos] = b;
      canvas cv{b, palette, {}};
      // Every letter means colour 1 until a letter command changes it, and letter colours start
      // over for each frame.
      for (int &c : cv.letter_colour) c = 1;

      // Expand "use" lines in place.
      std::vector<source_line> run;
      for (auto &cmd : commands) {
        auto w = split_words(cmd.text);
        // Only one level is expanded: a use line inside a definition body is copied as it stands
        // and then reaches the unknown-command branch.
        if (w[0] == "use") {
          if (w.size() != 2 || !defines.count(w[1])) fail(path, cmd.n, "use of an unknown definition");
          for (auto &d : defines[w[1]]) run.push_back(d);
        } else {
          run.push_back(cmd);
        }
      }

      for (size_t ci = 0; ci < run.size(); ci++) {
        int n = run[ci].n;
        const std::string &text = run[ci].text;
        auto w = split_words(text);
        // A missing argument or a non-number stops the run with the command's line number.
        auto num = [&](size_t k) {
          if (k >= w.size()) fail(path, n, "missing argument");
          return parse_int(w[k], path, n);
        };
        // A colour argument: an index, or a letter standing for its colour.
        auto col = [&](size_t k) {
          // A lone capital letter reads the letter colour set so far, so a letter command affects
          // only the lines after it.
          if (k < w.size() && w[k].size() == 1 && w[k][0] >= 'A' && w[k][0] <= 'Z')
            return cv.letter_colour[w[k][0] - 'A'];
          int c = num(k);
          if (c < 0 || c > 255) fail(path, n, "colour outside 0..255");
          return c;
        };
        const std::string &op = w[0];
        if (op == "fill") {
          for (int y = 0; y < b->height; y++)
            for (int x = 0; x < b->width; x++) cv.put(x, y, col(1));
        } else if (op == "rect" || op == "frame") {
          // Corners are inclusive; frame draws only the edge pixels of the same box.
          int x0 = num(1), y0 = num(2), x1 = num(3), y1 = num(4), c = col(5);
          for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
              if (op == "rect" || x == x0 || x == x1 || y == y0 || y == y1) cv.put(x, y, c);
        } else if (op == "text") {
          // text <x> <y> <colour> <rest of the line>; "\NNN" gives code NNN.
          int x = num(1), y = num(2), c = col(3);
          size_t at = 0;
          // Each turn skips one word and stops on the space after it; after four turns at is the
          // separator after the colour, and substr(at + 1) drops that one character, so "text 1 2
          // 7 Hi there" draws "Hi there".
          for (int k = 0; k < 4; k++) {
            at = text.find_first_not_of(" \t", at);
            at = text.find_first_of(" \t", at);
          }
          std::string s = at == std::string::npos ? "" : text.substr(at + 1);
          std::string decoded;
          for (size_t k = 0; k < s.size(); k++) {
            if (s[k] == '\\' && k + 3 < s.size() + 1 && isdigit((unsigned char)s[k + 1])) {
              // Reads the three characters after the backslash as a decimal code, so "\065"
              // inserts code 65, then steps past them.
              decoded += (char)atoi(s.substr(k + 1, 3).c_str());
              k += 3;
            } else {
              decoded += s[k];
            }
          }
          draw_text(cv, glyphs, x, y, c, decoded);
        } else if (op == "letter") {
          // letter <A-Z> <colour>: the colour that letter stands for in grids.
          if (w.size() != 3 || w[1].size() != 1 || w[1][0] < 'A' || w[1][0] > 'Z')
            fail(path, n, "letter <A-Z> <colour>");
          cv.letter_colour[w[1][0] - 'A'] = col(2);
        } else if (op == "grid") {
          // grid <x> <y> [scale]; rows follow until "end": '.' leaves the
          // pixel, 0-9 a-f are colours, A-Z stand for their letter colour.
          int x0 = num(1), y0 = num(2), scale = w.size() > 3 ? num(3) : 1;
          int y = 0;
          // Grid rows are consumed here; ci is left on the "end" line so the outer loop moves past
          // it.
          for (ci++; ci < run.size() && split_words(run[ci].text)[0] != "end"; ci++, y++) {
            std::string row = split_words(run[ci].text)[0];
            // Rows reaching past the right or bottom edge stop the run instead of being clipped; a
            // 4-character row at x0 = 2 with scale 3 needs a width of at least 14.
            if (x0 + (int)row.size() * scale > b->width || y0 + (y + 1) * scale > b->height)
              fail(path, run[ci].n, "grid row outside the picture");
            for (int x = 0; x < (int)row.size(); x++) {
              if (row[x] == '.') continue;
              int c = colour_of(row[x], cv);
              if (c < 0) fail(path, run[ci].n, std::string("unknown grid colour '") + row[x] + "'");
              // Each grid cell becomes a scale by scale block of pixels.
              for (int sy = 0; sy < scale; sy++)
                for (int sx = 0; sx < scale; sx++) cv.put(x0 + x * scale + sx, y0 + y * scale + sy, c);
            }
          }
          if (ci == run.size()) fail(path, n, "grid without end");
        } else if (op == "spinner") {
          // spinner <cx*2> <cy*2> <r*2> <dots> <head> <tail> <rest>: centre and
          // radius in half pixels; the frame is the position within the range.
          draw_spinner(cv, num(1) / 2.0, num(2) / 2.0, num(3) / 2.0, num(4), (int)frame, col(5), col(6), col(7));
        } else if (op == "gradient") {
          // gradient <x0> <y0> <x1> <y1> <rrggbb top> <rrggbb bottom>, 32-bit only
          if (b->bpp != 32) fail(path, n, "gradient needs a 32-bit picture");
          int x0 = num(1), y0 = num(2), x1 = num(3), y1 = num(4);
          if (w.size() != 7) fail(path, n, "gradient <x0> <y0> <x1> <y1> <top> <bottom>");
          uint32_t top = parse_rgb(w[5], path, n), bottom = parse_rgb(w[6], path, n);
          for (int y = y0; y <= y1; y++) {
            // t runs from 0 at y0 to 256 at y1; with y0 = 0, y1 = 4 and y = 2, t = 128 and each
            // channel is the average of top and bottom.
            int t = y1 > y0 ? (y - y0) * 256 / (y1 - y0) : 0;
            uint32_t rgb = 0;
            // sh takes 0, 8 and 16, blending blue, green and red separately.
            for (int sh = 0; sh <= 16; sh += 8) {
              int a = (top >> sh) & 255, z = (bottom >> sh) & 255;
              rgb |= (uint32_t)((a * (256 - t) + z * t) >> 8) << sh;
            }
            // Goes through put_rgb, so gradient colours bypass the palette.
            for (int x = x0; x <= x1; x++) cv.put_rgb(x, y, rgb);
          }
        } else {
          fail(path, n, "unknown command " + op);
        }
      }
    }
  }
}
