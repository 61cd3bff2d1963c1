#include "term/terminal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "term/char_width.hpp"
#include "term/terminal_impl.hpp"
#include "utf8.hpp"

namespace vuk::term {

namespace {

// Distinct characters-with-combining-marks kept per terminal; beyond this, further combining
// marks are dropped rather than letting a hostile program grow the table without end.
constexpr std::size_t kMaxClusters = 1 << 16;
// Longest title kept, in bytes.
constexpr std::size_t kMaxTitle = 4096;

// DEC special graphics for 0x5F..0x7E.
constexpr char32_t kDecGraphics[] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and reset

Terminal::Impl::Impl(int r, int c, std::size_t limit) : rows(r), cols(c), scrollback_limit(limit) {
  for (Grid* gr : {&main, &alt}) {
    gr->rows.assign(static_cast<std::size_t>(rows),
                    Row{std::vector<Cell>(static_cast<std::size_t>(cols)), false});
  }
  bottom = rows - 1;
  reset_tabs(0);
  clusters.emplace_back();  // index 0 is never a cluster
}

void Terminal::Impl::reset_tabs(int from) {
  tabs.resize(static_cast<std::size_t>(cols), false);
  for (int c = from; c < cols; ++c) tabs[static_cast<std::size_t>(c)] = (c % 8 == 0 && c != 0);
}

void Terminal::Impl::soft_reset() {
  modes.cursor_visible = true;
  modes.origin = false;
  modes.autowrap = true;
  modes.insert = false;
  modes.application_cursor = false;
  modes.application_keypad = false;
  pen = Pen{};
  g[0] = g[1] = Charset::ascii;
  gl = 0;
  top = 0;
  bottom = rows - 1;
  grid().saved = SavedCursor{};
}

void Terminal::Impl::reset_all() {
  if (alt_active) set_alternate(false, false);
  soft_reset();
  modes = Modes{};
  main.saved = SavedCursor{};
  alt.saved = SavedCursor{};
  for (Grid* gr : {&main, &alt}) {
    for (Row& r : gr->rows) {
      std::fill(r.cells.begin(), r.cells.end(), Cell{});
      r.wrapped = false;
    }
  }
  cur_row = cur_col = 0;
  pending_wrap = false;
  reset_tabs(0);
  last_printed = 0;
}

// ---------------------------------------------------------------------------------------------
// Cells and rows

Cell Terminal::Impl::blank_cell() const {
  // Erased cells take the current background (the terminal type we announce erases with it).
  Cell c;
  c.pen.bg = pen.bg;
  return c;
}

namespace {

void blank_keeping_bg(Cell& c) {
  const Color bg = c.pen.bg;
  c = Cell{};
  c.pen.bg = bg;
}

}  // namespace

void Terminal::Impl::break_wide_at(Row& r, int col) {
  // Writing over either half of a wide character destroys the whole character.
  if (col < 0 || col >= cols) return;
  Cell& c = r.cells[static_cast<std::size_t>(col)];
  if (c.continuation() && col > 0) {
    blank_keeping_bg(r.cells[static_cast<std::size_t>(col - 1)]);
  } else if (c.wide() && col + 1 < cols) {
    blank_keeping_bg(r.cells[static_cast<std::size_t>(col + 1)]);
  }
}

void Terminal::Impl::clear_char_at(Row& r, int col) {
  if (col < 0 || col >= cols) return;
  break_wide_at(r, col);
  blank_keeping_bg(r.cells[static_cast<std::size_t>(col)]);
}

void Terminal::Impl::erase_cells(int r, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, cols);
  if (from >= to) return;
  Row& rw = row(r);
  break_wide_at(rw, from);
  break_wide_at(rw, to - 1);
  const Cell b = blank_cell();
  std::fill(rw.cells.begin() + from, rw.cells.begin() + to, b);
  if (to == cols) rw.wrapped = false;
}

void Terminal::Impl::erase_rows(int from, int to) {
  const Cell b = blank_cell();
  for (int r = std::max(from, 0); r < std::min(to, rows); ++r) {
    Row& rw = row(r);
    std::fill(rw.cells.begin(), rw.cells.end(), b);
    rw.wrapped = false;
  }
}

void Terminal::Impl::push_scrollback(const Row& r) {
  if (scrollback_limit == 0) return;
  // Keep only up to the last drawn cell: most lines are much shorter than the screen.
  std::size_t used = r.cells.size();
  while (used > 0 && r.cells[used - 1].untouched()) --used;
  Row kept;
  if (scrollback.size() >= scrollback_limit) {
    // A full scrollback lends its oldest line's storage to the newest.
    kept = std::move(scrollback.front());
    scrollback.pop_front();
  }
  kept.cells.assign(r.cells.begin(), r.cells.begin() + static_cast<std::ptrdiff_t>(used));
  kept.wrapped = r.wrapped;
  scrollback.push_back(std::move(kept));
}

void Terminal::Impl::scroll_up(int t, int b, int n, bool to_scrollback) {
  if (n <= 0 || t > b) return;
  n = std::min(n, b - t + 1);
  auto& rs = grid().rows;
  const Cell blank = blank_cell();
  for (int i = 0; i < n; ++i) {
    if (to_scrollback) push_scrollback(rs[static_cast<std::size_t>(t + i)]);
  }
  std::rotate(rs.begin() + t, rs.begin() + t + n, rs.begin() + b + 1);
  for (int r = b - n + 1; r <= b; ++r) {
    Row& rw = rs[static_cast<std::size_t>(r)];
    std::fill(rw.cells.begin(), rw.cells.end(), blank);
    rw.wrapped = false;
  }
  // The row above the region no longer continues into what moved away.
  if (t > 0) rs[static_cast<std::size_t>(t - 1)].wrapped = false;
}

void Terminal::Impl::scroll_down(int t, int b, int n) {
  if (n <= 0 || t > b) return;
  n = std::min(n, b - t + 1);
  auto& rs = grid().rows;
  std::rotate(rs.begin() + t, rs.begin() + b + 1 - n, rs.begin() + b + 1);
  const Cell blank = blank_cell();
  for (int r = t; r < t + n; ++r) {
    Row& rw = rs[static_cast<std::size_t>(r)];
    std::fill(rw.cells.begin(), rw.cells.end(), blank);
    rw.wrapped = false;
  }
  // Rows that continued into rows now moved away or blank do not any more.
  if (t > 0) rs[static_cast<std::size_t>(t - 1)].wrapped = false;
  rs[static_cast<std::size_t>(b)].wrapped = false;
}

void Terminal::Impl::linefeed() {
  pending_wrap = false;
  if (cur_row == bottom) {
    scroll_up(top, bottom, 1, !alt_active && top == 0);
  } else if (cur_row < rows - 1) {
    ++cur_row;
  }
}

void Terminal::Impl::reverse_index() {
  pending_wrap = false;
  if (cur_row == top) {
    scroll_down(top, bottom, 1);
  } else if (cur_row > 0) {
    --cur_row;
  }
}

void Terminal::Impl::insert_cells(int n) {
  pending_wrap = false;
  Row& rw = row(cur_row);
  n = std::min(n, cols - cur_col);
  if (n <= 0) return;
  // A wide character split by the insertion, or pushed halfway across the right edge, goes.
  if (rw.cells[static_cast<std::size_t>(cur_col)].continuation()) clear_char_at(rw, cur_col);
  const int last_kept = cols - 1 - n;  // the last cell that moves, at the right edge after
  if (last_kept >= cur_col && rw.cells[static_cast<std::size_t>(last_kept)].wide()) {
    clear_char_at(rw, last_kept);
  }
  auto first = rw.cells.begin() + cur_col;
  std::move_backward(first, rw.cells.end() - n, rw.cells.end());
  std::fill(first, first + n, blank_cell());
  rw.wrapped = false;
}

void Terminal::Impl::delete_cells(int n) {
  pending_wrap = false;
  Row& rw = row(cur_row);
  n = std::min(n, cols - cur_col);
  if (n <= 0) return;
  // A wide character with one half among the deleted cells goes whole.
  if (rw.cells[static_cast<std::size_t>(cur_col)].continuation()) clear_char_at(rw, cur_col);
  if (cur_col + n < cols && rw.cells[static_cast<std::size_t>(cur_col + n)].continuation()) {
    clear_char_at(rw, cur_col + n);
  }
  auto first = rw.cells.begin() + cur_col;
  std::move(first + n, rw.cells.end(), first);
  std::fill(rw.cells.end() - n, rw.cells.end(), blank_cell());
  rw.wrapped = false;
}

void Terminal::Impl::insert_lines(int n) {
  if (cur_row < top || cur_row > bottom) return;
  scroll_down(cur_row, bottom, n);
  cur_col = 0;
  pending_wrap = false;
}

void Terminal::Impl::delete_lines(int n) {
  if (cur_row < top || cur_row > bottom) return;
  // Deleted lines are gone, not scrolled into the scrollback.
  scroll_up(cur_row, bottom, n, false);
  cur_col = 0;
  pending_wrap = false;
}

void Terminal::Impl::set_cursor(int r, int c) {
  cur_row = std::clamp(r, 0, rows - 1);
  cur_col = std::clamp(c, 0, cols - 1);
  pending_wrap = false;
}

void Terminal::Impl::set_cursor_origin(int r, int c) {
  if (modes.origin) {
    cur_row = std::clamp(r + top, top, bottom);
    cur_col = std::clamp(c, 0, cols - 1);
    pending_wrap = false;
  } else {
    set_cursor(r, c);
  }
}

void Terminal::Impl::tab_forward(int n) {
  // A tab at the right edge leaves a pending wrap in place: the next character still wraps.
  while (n-- > 0 && cur_col < cols - 1) {
    do {
      ++cur_col;
    } while (cur_col < cols - 1 && !tabs[static_cast<std::size_t>(cur_col)]);
  }
}

void Terminal::Impl::tab_backward(int n) {
  pending_wrap = false;
  while (n-- > 0 && cur_col > 0) {
    do {
      --cur_col;
    } while (cur_col > 0 && !tabs[static_cast<std::size_t>(cur_col)]);
  }
}

void Terminal::Impl::save_cursor() {
  SavedCursor& s = grid().saved;
  s.valid = true;
  s.row = cur_row;
  s.col = cur_col;
  s.pending_wrap = pending_wrap;
  s.pen = pen;
  s.origin = modes.origin;
  s.g[0] = g[0];
  s.g[1] = g[1];
  s.gl = gl;
}

void Terminal::Impl::restore_cursor() {
  const SavedCursor& s = grid().saved;
  if (!s.valid) {
    // Nothing saved: the power-on state.
    set_cursor(0, 0);
    pen = Pen{};
    modes.origin = false;
    g[0] = g[1] = Charset::ascii;
    gl = 0;
    return;
  }
  set_cursor(s.row, s.col);
  pending_wrap = s.pending_wrap && s.col == cols - 1;
  pen = s.pen;
  modes.origin = s.origin;
  // In origin mode the cursor stays inside the scroll region, even if the region changed.
  if (modes.origin) cur_row = std::clamp(cur_row, top, bottom);
  g[0] = s.g[0];
  g[1] = s.g[1];
  gl = s.gl;
}

void Terminal::Impl::set_alternate(bool on, bool clear_alt) {
  if (on == alt_active) {
    if (on && clear_alt) erase_rows(0, rows);
    return;
  }
  if (!on && clear_alt) erase_rows(0, rows);
  alt_active = on;
  if (on && clear_alt) erase_rows(0, rows);
}

// ---------------------------------------------------------------------------------------------
// Printing

char32_t Terminal::Impl::intern_cluster(std::u32string cluster) {
  auto it = cluster_index.find(cluster);
  if (it != cluster_index.end()) return it->second;
  if (clusters.size() >= kMaxClusters) return 0;
  auto idx = static_cast<std::uint32_t>(clusters.size());
  clusters.push_back(cluster);
  cluster_index.emplace(std::move(cluster), idx);
  return idx;
}

void Terminal::Impl::wrap_line() {
  // The row continues in the next one, unless the cursor is stuck on the last row below the
  // scroll region, where a line feed goes nowhere and the row is simply written over.
  if (cur_row == bottom || cur_row < rows - 1) row(cur_row).wrapped = true;
  cur_col = 0;
  linefeed();
}

void Terminal::Impl::print(char32_t cp) {
  if (g[gl] == Charset::dec_graphics && cp >= 0x5F && cp <= 0x7E) cp = kDecGraphics[cp - 0x5F];
  const int w = char_width(cp);

  if (w == 0) {
    // A combining character joins the character drawn last.
    int c = pending_wrap ? cur_col : cur_col - 1;
    if (c < 0) return;
    Row& rw = row(cur_row);
    if (rw.cells[static_cast<std::size_t>(c)].continuation() && c > 0) --c;
    Cell& cell = rw.cells[static_cast<std::size_t>(c)];
    if (cell.blank()) return;
    std::u32string text;
    if (cell.flags & Cell::kCluster) {
      text = clusters[cell.ch];
    } else {
      text.push_back(cell.ch);
    }
    if (text.size() >= 16) return;  // enough marks on one character
    text.push_back(cp);
    const char32_t idx = intern_cluster(std::move(text));
    if (idx == 0) return;  // table full
    cell.ch = idx;
    cell.flags |= Cell::kCluster;
    return;
  }

  if (pending_wrap) {
    if (modes.autowrap) wrap_line();
    pending_wrap = false;
  }
  if (w == 2 && cur_col == cols - 1) {
    if (!modes.autowrap || cols < 2) return;  // no room for it on this row
    erase_cells(cur_row, cur_col, cols);
    wrap_line();
  }
  if (modes.insert) insert_cells(w);

  Row& rw = row(cur_row);
  Cell& cell = rw.cells[static_cast<std::size_t>(cur_col)];
  if (cell.flags & (Cell::kWide | Cell::kContinuation)) break_wide_at(rw, cur_col);
  if (w == 2) break_wide_at(rw, cur_col + 1);
  cell.ch = cp;
  cell.pen = pen;
  cell.flags = w == 2 ? Cell::kWide : 0;
  if (w == 2) {
    Cell& right = rw.cells[static_cast<std::size_t>(cur_col + 1)];
    right.ch = 0;
    right.pen = pen;
    right.flags = Cell::kContinuation;
  }
  last_printed = cp;

  if (cur_col + w >= cols) {
    cur_col = cols - 1;
    pending_wrap = modes.autowrap;
  } else {
    cur_col += w;
  }
}

void Terminal::Impl::print_ascii(std::string_view run) {
  std::size_t i = 0;
  while (i < run.size()) {
    // Plain characters that fit on the row without wrapping are written directly; everything
    // else (a pending wrap, insert mode, line drawing, the last column) goes through print().
    if (pending_wrap || modes.insert || g[gl] != Charset::ascii || cur_col >= cols - 1) {
      print(static_cast<unsigned char>(run[i++]));
      continue;
    }
    Row& rw = row(cur_row);
    const std::size_t room = static_cast<std::size_t>(cols - 1 - cur_col);
    const std::size_t n = std::min(room, run.size() - i);
    for (std::size_t k = 0; k < n; ++k, ++cur_col) {
      Cell& cell = rw.cells[static_cast<std::size_t>(cur_col)];
      if (cell.flags & (Cell::kWide | Cell::kContinuation)) break_wide_at(rw, cur_col);
      cell.ch = static_cast<unsigned char>(run[i + k]);
      cell.pen = pen;
      cell.flags = 0;
    }
    i += n;
    last_printed = static_cast<unsigned char>(run[i - 1]);
  }
}

// ---------------------------------------------------------------------------------------------
// Controls and sequences

void Terminal::Impl::execute(char32_t c) {
  switch (c) {
    case 0x08:  // BS
      if (cur_col > 0) --cur_col;
      pending_wrap = false;
      break;
    case 0x09:  // HT
      tab_forward(1);
      break;
    case 0x0A:  // LF
    case 0x0B:  // VT
    case 0x0C:  // FF
    case 0x84:  // IND
      linefeed();
      break;
    case 0x0D:  // CR
      cur_col = 0;
      pending_wrap = false;
      break;
    case 0x0E:  // SO
      gl = 1;
      break;
    case 0x0F:  // SI
      gl = 0;
      break;
    case 0x85:  // NEL
      cur_col = 0;
      linefeed();
      break;
    case 0x88:  // HTS
      tabs[static_cast<std::size_t>(cur_col)] = true;
      break;
    case 0x8D:  // RI
      reverse_index();
      break;
    default:
      break;
  }
}

void Terminal::Impl::esc_dispatch(std::string_view im, char final) {
  if (im.empty()) {
    switch (final) {
      case '7': save_cursor(); break;
      case '8': restore_cursor(); break;
      case 'D': execute(0x84); break;
      case 'E': execute(0x85); break;
      case 'H': execute(0x88); break;
      case 'M': execute(0x8D); break;
      case 'c': reset_all(); break;
      case '=': modes.application_keypad = true; break;
      case '>': modes.application_keypad = false; break;
      default: break;
    }
    return;
  }
  if (im.size() == 1 && (im[0] == '(' || im[0] == ')')) {
    g[im[0] == '(' ? 0 : 1] = final == '0' ? Charset::dec_graphics : Charset::ascii;
    return;
  }
  if (im == "#" && final == '8') {  // DECALN: fill the screen with E
    top = 0;
    bottom = rows - 1;
    modes.origin = false;
    for (Row& rw : grid().rows) {
      for (Cell& c : rw.cells) c = Cell{'E', Pen{}, 0};
      rw.wrapped = false;
    }
    set_cursor(0, 0);
  }
}

void Terminal::Impl::set_dec_mode(int mode, bool on) {
  switch (mode) {
    case 1: modes.application_cursor = on; break;
    case 6:
      modes.origin = on;
      set_cursor_origin(0, 0);
      break;
    case 7:
      modes.autowrap = on;
      if (!on) pending_wrap = false;
      break;
    case 25: modes.cursor_visible = on; break;
    case 9: modes.mouse = on ? MouseTracking::x10 : MouseTracking::none; break;
    case 1000: modes.mouse = on ? MouseTracking::normal : MouseTracking::none; break;
    case 1002: modes.mouse = on ? MouseTracking::button_event : MouseTracking::none; break;
    case 1003: modes.mouse = on ? MouseTracking::any_event : MouseTracking::none; break;
    case 1005: modes.mouse_encoding = on ? MouseEncoding::utf8 : MouseEncoding::x10; break;
    case 1006: modes.mouse_encoding = on ? MouseEncoding::sgr : MouseEncoding::x10; break;
    case 1015: modes.mouse_encoding = on ? MouseEncoding::urxvt : MouseEncoding::x10; break;
    case 1004: modes.focus_events = on; break;
    case 2004: modes.bracketed_paste = on; break;
    case 2026: modes.synchronized_update = on; break;
    case 47:
      set_alternate(on, false);
      if (on) alt_mode = 47;
      break;
    case 1047:
      // Leaving clears the alternate screen, so the next visit starts blank.
      set_alternate(on, !on && alt_active);
      if (on) alt_mode = 1047;
      break;
    case 1048:
      if (on) {
        save_cursor();
      } else {
        restore_cursor();
      }
      break;
    case 1049:
      if (on) {
        if (!alt_active) {
          save_cursor();  // into the main screen's slot
          set_alternate(true, true);
          alt_mode = 1049;
        }
      } else if (alt_active) {
        set_alternate(false, false);
        restore_cursor();
      }
      break;
    default: break;
  }
}

void Terminal::Impl::sgr(const CsiParams& p) {
  if (p.count == 0) {
    pen = Pen{};
    return;
  }
  std::size_t i = 0;
  auto n_subs = [&](std::size_t at) {
    std::size_t n = 0;
    while (at + 1 + n < p.count && p.sub[at + 1 + n]) ++n;
    return n;
  };
  // Reads an extended colour (after 38, 48 or 58) starting at `i`; moves `i` past it.
  auto ext_color = [&](Color& out) {
    const std::size_t subs = n_subs(i);
    if (subs > 0) {
      // Colon form: 38:5:n, 38:2:r:g:b or 38:2:cs:r:g:b.
      const int kind = p.raw(i + 1);
      if (kind == 5 && subs >= 2) {
        out = Color::indexed(static_cast<std::uint8_t>(p.raw(i + 2)));
      } else if (kind == 2 && subs >= 4) {
        const std::size_t o = subs >= 5 ? i + 3 : i + 2;
        out = Color::rgb(static_cast<std::uint8_t>(p.raw(o)), static_cast<std::uint8_t>(p.raw(o + 1)),
                         static_cast<std::uint8_t>(p.raw(o + 2)));
      }
      i += subs + 1;
      return;
    }
    // Semicolon form: 38;5;n or 38;2;r;g;b.
    const int kind = p.raw(i + 1);
    if (kind == 5 && i + 2 < p.count) {
      out = Color::indexed(static_cast<std::uint8_t>(p.raw(i + 2)));
      i += 3;
    } else if (kind == 2 && i + 4 < p.count) {
      out = Color::rgb(static_cast<std::uint8_t>(p.raw(i + 2)), static_cast<std::uint8_t>(p.raw(i + 3)),
                       static_cast<std::uint8_t>(p.raw(i + 4)));
      i += 5;
    } else {
      i = p.count;  // malformed: the rest cannot be interpreted
    }
  };
  while (i < p.count) {
    const int v = p.raw(i);
    switch (v) {
      case 0: pen = Pen{}; break;
      case 1: pen.attrs |= kBold; break;
      case 2: pen.attrs |= kDim; break;
      case 3: pen.attrs |= kItalic; break;
      case 4:
        if (n_subs(i) > 0 && p.raw(i + 1) == 0) {
          pen.attrs &= static_cast<std::uint16_t>(~kUnderline);
        } else {
          pen.attrs |= kUnderline;
        }
        break;
      case 5:
      case 6: pen.attrs |= kBlink; break;
      case 7: pen.attrs |= kInverse; break;
      case 8: pen.attrs |= kHidden; break;
      case 9: pen.attrs |= kStrike; break;
      case 21: pen.attrs |= kUnderline; break;
      case 22: pen.attrs &= static_cast<std::uint16_t>(~(kBold | kDim)); break;
      case 23: pen.attrs &= static_cast<std::uint16_t>(~kItalic); break;
      case 24: pen.attrs &= static_cast<std::uint16_t>(~kUnderline); break;
      case 25: pen.attrs &= static_cast<std::uint16_t>(~kBlink); break;
      case 27: pen.attrs &= static_cast<std::uint16_t>(~kInverse); break;
      case 28: pen.attrs &= static_cast<std::uint16_t>(~kHidden); break;
      case 29: pen.attrs &= static_cast<std::uint16_t>(~kStrike); break;
      case 38: ext_color(pen.fg); continue;
      case 48: ext_color(pen.bg); continue;
      case 58: {  // underline colour: not kept
        Color ignored;
        ext_color(ignored);
        continue;
      }
      case 39: pen.fg = Color{}; break;
      case 49: pen.bg = Color{}; break;
      default:
        if (v >= 30 && v <= 37) {
          pen.fg = Color::indexed(static_cast<std::uint8_t>(v - 30));
        } else if (v >= 40 && v <= 47) {
          pen.bg = Color::indexed(static_cast<std::uint8_t>(v - 40));
        } else if (v >= 90 && v <= 97) {
          pen.fg = Color::indexed(static_cast<std::uint8_t>(v - 90 + 8));
        } else if (v >= 100 && v <= 107) {
          pen.bg = Color::indexed(static_cast<std::uint8_t>(v - 100 + 8));
        }
        break;
    }
    i += 1 + n_subs(i);
  }
}

void Terminal::Impl::csi_dispatch(char prefix, const CsiParams& p, std::string_view im,
                                  char final) {
  const int n = p.get(0, 1);
  if (prefix == '?') {
    if (!im.empty()) return;
    if (final == 'h' || final == 'l') {
      for (std::size_t i = 0; i < p.count; ++i) set_dec_mode(p.raw(i), final == 'h');
    }
    return;
  }
  if (prefix == '>') {
    if (final == 'c' && im.empty() && p.raw(0) == 0) {
      replies += "\x1b[>1;10;0c";  // secondary device attributes: a VT220
    }
    return;
  }
  if (prefix != 0) return;
  if (!im.empty()) {
    if (im == "!" && final == 'p') soft_reset();  // DECSTR
    return;
  }
  switch (final) {
    case '@': insert_cells(n); break;
    case 'A':
      cur_row = std::max(cur_row - n, cur_row >= top ? top : 0);
      pending_wrap = false;
      break;
    case 'B':
    case 'e':
      cur_row = std::min(cur_row + n, cur_row <= bottom ? bottom : rows - 1);
      pending_wrap = false;
      break;
    case 'C':
    case 'a':
      cur_col = std::min(cur_col + n, cols - 1);
      pending_wrap = false;
      break;
    case 'D':
      cur_col = std::max(cur_col - n, 0);
      pending_wrap = false;
      break;
    case 'E':
      cur_row = std::min(cur_row + n, cur_row <= bottom ? bottom : rows - 1);
      cur_col = 0;
      pending_wrap = false;
      break;
    case 'F':
      cur_row = std::max(cur_row - n, cur_row >= top ? top : 0);
      cur_col = 0;
      pending_wrap = false;
      break;
    case 'G':
    case '`':
      cur_col = std::clamp(n - 1, 0, cols - 1);
      pending_wrap = false;
      break;
    case 'H':
    case 'f': set_cursor_origin(p.get(0, 1) - 1, p.get(1, 1) - 1); break;
    case 'I': tab_forward(n); break;
    case 'J':
      switch (p.raw(0)) {
        case 0:
          erase_cells(cur_row, cur_col, cols);
          erase_rows(cur_row + 1, rows);
          break;
        case 1:
          erase_rows(0, cur_row);
          erase_cells(cur_row, 0, cur_col + 1);
          break;
        case 2: erase_rows(0, rows); break;
        case 3:
          if (!alt_active) scrollback.clear();
          break;
        default: break;
      }
      pending_wrap = false;
      break;
    case 'K':
      switch (p.raw(0)) {
        case 0: erase_cells(cur_row, cur_col, cols); break;
        case 1: erase_cells(cur_row, 0, cur_col + 1); break;
        case 2: erase_cells(cur_row, 0, cols); break;
        default: break;
      }
      pending_wrap = false;
      break;
    case 'L': insert_lines(n); break;
    case 'M': delete_lines(n); break;
    case 'P': delete_cells(n); break;
    case 'S': scroll_up(top, bottom, n, !alt_active && top == 0); break;
    case 'T':
      if (p.count <= 1) scroll_down(top, bottom, n);
      break;
    case 'X': {
      // Erasing characters is no erasing of the line: a soft wrap stays.
      const bool wrapped = row(cur_row).wrapped;
      erase_cells(cur_row, cur_col, cur_col + n);
      row(cur_row).wrapped = wrapped;
      pending_wrap = false;
      break;
    }
    case 'Z': tab_backward(n); break;
    case 'b':
      if (last_printed != 0) {
        const int times = std::min(n, rows * cols);
        for (int i = 0; i < times; ++i) print(last_printed);
      }
      break;
    case 'c':
      if (p.raw(0) == 0) replies += "\x1b[?62;22c";  // primary device attributes: VT220, colour
      break;
    case 'd':
      if (modes.origin) {
        cur_row = std::clamp(n - 1 + top, top, bottom);
      } else {
        cur_row = std::clamp(n - 1, 0, rows - 1);
      }
      pending_wrap = false;
      break;
    case 'g':
      if (p.raw(0) == 0) {
        tabs[static_cast<std::size_t>(cur_col)] = false;
      } else if (p.raw(0) == 3) {
        std::fill(tabs.begin(), tabs.end(), false);
      }
      break;
    case 'h':
    case 'l':
      for (std::size_t i = 0; i < p.count; ++i) {
        if (p.raw(i) == 4) modes.insert = final == 'h';
      }
      break;
    case 'm': sgr(p); break;
    case 'n':
      if (p.raw(0) == 5) {
        replies += "\x1b[0n";
      } else if (p.raw(0) == 6) {
        const int r = modes.origin ? cur_row - top : cur_row;
        replies += fmt::format("\x1b[{};{}R", r + 1, cur_col + 1);
      }
      break;
    case 'r': {
      const int t = p.get(0, 1) - 1;
      const int b = std::min(p.get(1, rows), rows) - 1;
      if (t < b) {
        top = t;
        bottom = b;
        set_cursor_origin(0, 0);
      }
      break;
    }
    case 's':
      if (p.count == 0) save_cursor();
      break;
    case 'u':
      if (p.count == 0) restore_cursor();
      break;
    default: break;
  }
}

void Terminal::Impl::osc_dispatch(std::string_view data, bool /*bell*/) {
  const auto semi = data.find(';');
  const std::string_view code = data.substr(0, semi);
  const std::string_view args = semi == std::string_view::npos ? std::string_view{} : data.substr(semi + 1);
  if (code == "0" || code == "2") {
    // Cut a long title at a character boundary (the text is valid UTF-8, built by the parser).
    std::size_t n = std::min(args.size(), kMaxTitle);
    while (n < args.size() && n > 0 && (static_cast<unsigned char>(args[n]) & 0xC0) == 0x80) --n;
    title.assign(args.substr(0, n));
  } else if (code == "9" || code == "99" || code == "777") {
    if (notifications.size() >= kMaxNotifications) notifications.erase(notifications.begin());
    notifications.push_back(Notification{code == "9" ? 9 : code == "99" ? 99 : 777, std::string(args)});
  }
}

// ---------------------------------------------------------------------------------------------
// Resize

void Terminal::Impl::resize_grid(Grid& gr, bool is_main, int new_rows, int new_cols, int& crow) {
  auto& rs = gr.rows;
  // Height first, with the old width.
  if (new_rows < rows) {
    int excess = rows - new_rows;
    // Empty rows below the cursor go first.
    for (int r = rows - 1; r > crow && excess > 0; --r) {
      const Row& rw = rs[static_cast<std::size_t>(r)];
      const bool empty =
          std::all_of(rw.cells.begin(), rw.cells.end(), [](const Cell& c) { return c.untouched(); });
      if (!empty) break;
      rs.pop_back();
      --excess;
    }
    // Then rows off the top, into the scrollback of the main screen.
    for (int i = 0; i < excess; ++i) {
      if (is_main) push_scrollback(rs[static_cast<std::size_t>(i)]);
    }
    rs.erase(rs.begin(), rs.begin() + excess);
    crow -= excess;
  } else if (new_rows > rows) {
    int extra = new_rows - rows;
    if (is_main) {
      // Lines come back from the scrollback, as far as there are any.
      while (extra > 0 && !scrollback.empty()) {
        Row back = std::move(scrollback.back());
        scrollback.pop_back();
        back.cells.resize(static_cast<std::size_t>(cols));
        rs.insert(rs.begin(), std::move(back));
        ++crow;
        --extra;
      }
    }
    for (int i = 0; i < extra; ++i) {
      rs.push_back(Row{std::vector<Cell>(static_cast<std::size_t>(cols)), false});
    }
  }
  // Then the width, cutting or padding at the right edge.
  for (Row& rw : rs) {
    rw.cells.resize(static_cast<std::size_t>(new_cols));
    if (new_cols < cols) {
      Cell& last = rw.cells.back();
      if (last.wide()) last = Cell{};
      rw.wrapped = rw.wrapped && new_cols >= cols;
    }
  }
  crow = std::clamp(crow, 0, new_rows - 1);
}

void Terminal::Impl::resize(int new_rows, int new_cols) {
  if (new_rows == rows && new_cols == cols) return;
  // The main screen's reference row while the alternate screen is shown is where its cursor
  // was saved on the way out.
  int main_row = alt_active ? (main.saved.valid ? main.saved.row : cur_row) : cur_row;
  int alt_row = alt_active ? cur_row : std::clamp(cur_row, 0, rows - 1);
  resize_grid(main, true, new_rows, new_cols, main_row);
  resize_grid(alt, false, new_rows, new_cols, alt_row);
  if (alt_active) {
    cur_row = alt_row;
    if (main.saved.valid) main.saved.row = main_row;
  } else {
    cur_row = main_row;
    if (alt.saved.valid) alt.saved.row = std::clamp(alt.saved.row, 0, new_rows - 1);
  }
  for (Grid* gr : {&main, &alt}) {
    if (!gr->saved.valid) continue;
    gr->saved.row = std::clamp(gr->saved.row, 0, new_rows - 1);
    gr->saved.col = std::clamp(gr->saved.col, 0, new_cols - 1);
  }
  // The last row continues into nothing.
  main.rows.back().wrapped = false;
  alt.rows.back().wrapped = false;
  const int old_cols = cols;
  rows = new_rows;
  cols = new_cols;
  cur_col = std::clamp(cur_col, 0, cols - 1);
  pending_wrap = false;
  top = 0;
  bottom = rows - 1;
  reset_tabs(std::min(old_cols, cols));
}

// ---------------------------------------------------------------------------------------------
// Text

void Terminal::Impl::append_cell_text(std::string& out, const Cell& c) const {
  if (c.flags & Cell::kCluster) {
    for (char32_t cp : clusters[c.ch]) vuk::utf8::append(out, cp);
  } else if (c.ch != 0) {
    vuk::utf8::append(out, c.ch);
  }
}

std::string Terminal::Impl::row_text(const Row& r, int start, int width, RowText mode) const {
  std::string out;
  const int n = static_cast<int>(r.cells.size());
  const int end = start + width;
  int spaces = 0;
  for (int c = std::max(start, 0); c < end; ++c) {
    if (c >= n) {
      ++spaces;
      continue;
    }
    const Cell& cell = r.cells[static_cast<std::size_t>(c)];
    if (cell.continuation()) {
      // Its left half stands for it. A range that starts on it skips it, except that a padded
      // text keeps one column per cell.
      if (c == start && mode == RowText::padded) ++spaces;
      continue;
    }
    if (cell.blank()) {
      ++spaces;
      continue;
    }
    out.append(static_cast<std::size_t>(spaces), ' ');
    spaces = 0;
    append_cell_text(out, cell);
  }
  if (mode == RowText::padded) out.append(static_cast<std::size_t>(spaces), ' ');
  return out;
}

// ---------------------------------------------------------------------------------------------
// Terminal

namespace {

int clamp_rows(std::uint16_t rows) { return std::clamp<int>(rows, 1, Terminal::kMaxRows); }
int clamp_cols(std::uint16_t cols) { return std::clamp<int>(cols, 1, Terminal::kMaxCols); }

}  // namespace

Terminal::Terminal(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback)
    : impl_(std::make_unique<Impl>(clamp_rows(rows), clamp_cols(cols), scrollback)) {}
Terminal::~Terminal() = default;
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;

std::string Terminal::feed(std::string_view bytes) {
  impl_->parser.feed(bytes);
  return std::exchange(impl_->replies, {});
}

void Terminal::resize(std::uint16_t rows, std::uint16_t cols) {
  impl_->resize(clamp_rows(rows), clamp_cols(cols));
}

std::uint16_t Terminal::rows() const { return static_cast<std::uint16_t>(impl_->rows); }
std::uint16_t Terminal::cols() const { return static_cast<std::uint16_t>(impl_->cols); }

std::string Terminal::row_text(std::uint16_t row, RowText mode) const {
  return row_text(row, 0, cols(), mode);
}

std::string Terminal::row_text(std::uint16_t row, std::uint16_t start_col, std::uint16_t width,
                               RowText mode) const {
  if (row >= impl_->rows || start_col >= impl_->cols) return {};
  const int w = std::min<int>(width, impl_->cols - start_col);
  return impl_->row_text(impl_->grid().rows[row], start_col, w, mode);
}

bool Terminal::row_wrapped(std::uint16_t row) const {
  return row < impl_->rows && impl_->grid().rows[row].wrapped;
}

std::string Terminal::screen_text() const {
  std::string out;
  const auto& rs = impl_->grid().rows;
  for (std::size_t r = 0; r < rs.size(); ++r) {
    out += impl_->row_text(rs[r], 0, impl_->cols, RowText::trimmed);
    if (!rs[r].wrapped || r + 1 == rs.size()) out.push_back('\n');
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

CellView Terminal::cell(std::uint16_t row, std::uint16_t col) const {
  CellView v;
  if (row >= impl_->rows || col >= impl_->cols) return v;
  const Cell& c = impl_->grid().rows[row].cells[col];
  impl_->append_cell_text(v.text, c);
  v.pen = c.pen;
  v.width = c.continuation() ? 0 : c.wide() ? 2 : 1;
  return v;
}

CursorView Terminal::cursor() const {
  return CursorView{static_cast<std::uint16_t>(impl_->cur_row),
                    static_cast<std::uint16_t>(impl_->cur_col), impl_->modes.cursor_visible};
}

bool Terminal::alternate_screen() const { return impl_->alt_active; }
const Modes& Terminal::modes() const { return impl_->modes; }
const std::string& Terminal::title() const { return impl_->title; }

std::size_t Terminal::scrollback_size() const { return impl_->scrollback.size(); }

std::string Terminal::scrollback_line(std::size_t index) const {
  if (index >= impl_->scrollback.size()) return {};
  const Row& r = impl_->scrollback[index];
  return impl_->row_text(r, 0, static_cast<int>(r.cells.size()), RowText::trimmed);
}

std::vector<Notification> Terminal::take_notifications() {
  return std::exchange(impl_->notifications, {});
}

}  // namespace vuk::term
