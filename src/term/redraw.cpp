// Terminal::redraw: the bytes that rebuild the emulator's state on a fresh terminal.
#include <fmt/format.h>

#include <vector>

#include "term/terminal.hpp"
#include "term/terminal_impl.hpp"

namespace vuk::term {

namespace {

void append_color(std::string& out, const Color& c, int base) {
  switch (c.kind()) {
    case Color::Kind::default_color:
      return;
    case Color::Kind::indexed:
      if (c.index() < 8) {
        out += fmt::format(";{}", base + c.index());
      } else if (c.index() < 16) {
        out += fmt::format(";{}", base + 60 + c.index() - 8);
      } else {
        out += fmt::format(";{}8;5;{}", base / 10, c.index());
      }
      return;
    case Color::Kind::rgb:
      out += fmt::format(";{}8;2;{};{};{}", base / 10, c.red(), c.green(), c.blue());
      return;
  }
}

// SGR that sets exactly `pen`, starting from a reset.
void append_sgr(std::string& out, const Pen& pen) {
  out += "\x1b[0";
  static constexpr std::pair<Attr, int> kCodes[] = {
      {kBold, 1},  {kDim, 2},    {kItalic, 3}, {kUnderline, 4},
      {kBlink, 5}, {kInverse, 7}, {kHidden, 8}, {kStrike, 9},
  };
  for (const auto& [attr, code] : kCodes) {
    if (pen.has(attr)) out += fmt::format(";{}", code);
  }
  append_color(out, pen.fg, 30);
  append_color(out, pen.bg, 40);
  out += 'm';
}

void append_cup(std::string& out, int row, int col) {
  out += fmt::format("\x1b[{};{}H", row + 1, col + 1);
}

class Painter {
 public:
  Painter(const Terminal::Impl& t, std::string& out) : t_(t), out_(out) {}

  void set_pen(const Pen& p) {
    if (p == pen_) return;
    append_sgr(out_, p);
    pen_ = p;
  }

  void paint(const Grid& g) {
    const int cols = t_.cols;
    bool continuing = false;  // the previous row wrapped into this one and left pending wrap
    for (int r = 0; r < t_.rows; ++r) {
      const Row& rw = g.rows[static_cast<std::size_t>(r)];
      const auto& cells = rw.cells;
      int last = cols - 1;
      while (last >= 0 && cells[static_cast<std::size_t>(last)].untouched()) --last;
      int c = 0;
      if (continuing) {
        const Cell& first = cells[0];
        if (first.blank()) {
          // Print something to take the wrap, then erase it again.
          set_pen(first.pen);
          out_ += " \b\x1b[X";
        }
      } else if (last >= 0) {
        append_cup(out_, r, 0);
      }
      while (c <= last) {
        const Cell& cell = cells[static_cast<std::size_t>(c)];
        if (cell.continuation()) {
          ++c;
          continue;
        }
        if (cell.blank()) {
          int e = c;
          while (e <= last && cells[static_cast<std::size_t>(e)].blank() &&
                 !cells[static_cast<std::size_t>(e)].continuation() &&
                 cells[static_cast<std::size_t>(e)].pen == cell.pen) {
            ++e;
          }
          if (!(cell.pen == Pen{})) {
            set_pen(cell.pen);
            out_ += fmt::format("\x1b[{}X", e - c);
          }
          if (e <= last) out_ += fmt::format("\x1b[{}C", e - c);
          c = e;
          continue;
        }
        set_pen(cell.pen);
        t_.append_cell_text(out_, cell);
        c += cell.wide() ? 2 : 1;
      }
      continuing = false;
      if (rw.wrapped && r + 1 < t_.rows) {
        const Cell& end = cells[static_cast<std::size_t>(cols - 1)];
        if (end.blank() && !end.continuation()) {
          // Only printing in the last column makes the next character wrap. Print a stand-in
          // there and erase it once the next row is drawn (erasing characters keeps the wrap).
          append_cup(out_, r, cols - 1);
          set_pen(end.pen);
          out_ += ' ';
          fixups_.push_back({r, cols - 1, end.pen});
        }
        continuing = true;
      }
    }
    for (const Fixup& f : fixups_) {
      append_cup(out_, f.row, f.col);
      set_pen(f.pen);
      out_ += "\x1b[X";
    }
    fixups_.clear();
  }

 private:
  struct Fixup {
    int row, col;
    Pen pen;
  };
  const Terminal::Impl& t_;
  std::string& out_;
  Pen pen_;
  std::vector<Fixup> fixups_;
};

void append_saved(std::string& out, Painter& painter, const SavedCursor& s) {
  append_cup(out, s.row, s.col);
  painter.set_pen(s.pen);
  out += s.g[0] == Charset::dec_graphics ? "\x1b(0" : "\x1b(B";
  out += s.g[1] == Charset::dec_graphics ? "\x1b)0" : "\x1b)B";
  out += s.gl == 1 ? "\x0e" : "\x0f";
}

}  // namespace

std::string Terminal::redraw() const {
  const Impl& t = *impl_;
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  if (!t.title.empty()) out += fmt::format("\x1b]2;{}\x07", t.title);

  Painter painter(t, out);
  painter.paint(t.main);
  if (t.alt_active) {
    if (t.main.saved.valid) append_saved(out, painter, t.main.saved);
    if (t.alt_mode == 1049) {
      out += "\x1b[?1049h";
    } else {
      if (t.main.saved.valid) out += "\x1b" "7";
      out += fmt::format("\x1b[?{}h", t.alt_mode == 1047 ? 1047 : 47);
    }
    // Blank it with the default background and draw with plain characters, whatever state
    // the switch was made in.
    painter.set_pen(Pen{});
    out += "\x1b[2J\x1b(B\x1b)B\x0f";
    painter.paint(t.alt);
  }
  if (t.grid().saved.valid) {
    append_saved(out, painter, t.grid().saved);
    out += "\x1b" "7";
    out += "\x1b(B\x1b)B\x0f";
  }

  if (t.top != 0 || t.bottom != t.rows - 1) out += fmt::format("\x1b[{};{}r", t.top + 1, t.bottom + 1);
  if (t.modes.origin) out += "\x1b[?6h";

  // Cursor. A pending wrap is rebuilt by drawing the last cell of the row again.
  const int row = t.modes.origin ? t.cur_row - t.top : t.cur_row;
  bool placed = false;
  if (t.pending_wrap) {
    const Row& rw = t.grid().rows[static_cast<std::size_t>(t.cur_row)];
    int c = t.cols - 1;
    if (rw.cells[static_cast<std::size_t>(c)].continuation() && c > 0) --c;
    const Cell& cell = rw.cells[static_cast<std::size_t>(c)];
    if (!cell.blank()) {
      append_cup(out, row, c);
      painter.set_pen(cell.pen);
      t.append_cell_text(out, cell);
      placed = true;
    }
  }
  if (!placed) append_cup(out, row, t.cur_col);
  painter.set_pen(t.pen);

  const Modes& m = t.modes;
  if (m.insert) out += "\x1b[4h";
  if (m.application_cursor) out += "\x1b[?1h";
  if (m.application_keypad) out += "\x1b=";
  if (!m.autowrap) out += "\x1b[?7l";
  switch (m.mouse) {
    case MouseTracking::none: break;
    case MouseTracking::x10: out += "\x1b[?9h"; break;
    case MouseTracking::normal: out += "\x1b[?1000h"; break;
    case MouseTracking::button_event: out += "\x1b[?1002h"; break;
    case MouseTracking::any_event: out += "\x1b[?1003h"; break;
  }
  switch (m.mouse_encoding) {
    case MouseEncoding::x10: break;
    case MouseEncoding::utf8: out += "\x1b[?1005h"; break;
    case MouseEncoding::sgr: out += "\x1b[?1006h"; break;
    case MouseEncoding::urxvt: out += "\x1b[?1015h"; break;
  }
  if (m.focus_events) out += "\x1b[?1004h";
  if (m.bracketed_paste) out += "\x1b[?2004h";
  if (t.g[0] == Charset::dec_graphics) out += "\x1b(0";
  if (t.g[1] == Charset::dec_graphics) out += "\x1b)0";
  if (t.gl == 1) out += "\x0e";
  if (!m.cursor_visible) out += "\x1b[?25l";
  // Last, because a terminal that honours it holds back what follows until the program ends it.
  if (m.synchronized_update) out += "\x1b[?2026h";
  return out;
}

}  // namespace vuk::term
