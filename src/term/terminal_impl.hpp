// Inside of Terminal: the screen model the parser drives. Only src/term/ includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "term/parser.hpp"
#include "term/terminal.hpp"

namespace vuk::term {

// One stored cell: 16 bytes. `ch` is the character, 0 for a blank cell, or an index into the
// cluster table when the cell holds a character with combining marks.
struct Cell {
  static constexpr std::uint8_t kWide = 1;          // left half of a wide character
  static constexpr std::uint8_t kContinuation = 2;  // right half of a wide character
  static constexpr std::uint8_t kCluster = 4;       // `ch` indexes the cluster table

  char32_t ch = 0;
  Pen pen;
  std::uint8_t flags = 0;

  // No text (true for the right half of a wide character too).
  bool blank() const { return ch == 0 && (flags & kCluster) == 0; }
  // As a cell of a fresh screen: no text, default colours and attributes, not part of anything.
  bool untouched() const { return ch == 0 && flags == 0 && pen == Pen{}; }
  bool continuation() const { return (flags & kContinuation) != 0; }
  bool wide() const { return (flags & kWide) != 0; }
};

struct Row {
  std::vector<Cell> cells;
  bool wrapped = false;
};

enum class Charset : std::uint8_t { ascii, dec_graphics };

// What DECSC saves.
struct SavedCursor {
  bool valid = false;
  int row = 0;
  int col = 0;
  bool pending_wrap = false;
  Pen pen;
  bool origin = false;
  Charset g[2] = {Charset::ascii, Charset::ascii};
  int gl = 0;
};

struct Grid {
  std::vector<Row> rows;
  SavedCursor saved;
};

struct Terminal::Impl final : ParserHandler {
  Impl(int rows, int cols, std::size_t scrollback_limit);

  // ParserHandler
  void print(char32_t cp) override;
  void print_ascii(std::string_view run) override;
  void execute(char32_t c) override;
  void esc_dispatch(std::string_view intermediates, char final) override;
  void csi_dispatch(char prefix, const CsiParams& p, std::string_view intermediates,
                    char final) override;
  void osc_dispatch(std::string_view data, bool bell) override;

  // Screen operations.
  Grid& grid() { return alt_active ? alt : main; }
  const Grid& grid() const { return alt_active ? alt : main; }
  Row& row(int r) { return grid().rows[static_cast<std::size_t>(r)]; }
  Cell blank_cell() const;
  void linefeed();
  void wrap_line();  // autowrap: mark the row as continued and go to the next
  void reverse_index();
  void scroll_up(int top, int bottom, int n, bool to_scrollback);
  void scroll_down(int top, int bottom, int n);
  void erase_cells(int r, int from, int to);  // [from, to)
  void erase_rows(int from, int to);          // [from, to), whole rows
  void break_wide_at(Row& row, int col);  // blanks the other half of a wide character at col
  void clear_char_at(Row& row, int col);  // blanks the whole character at col
  void insert_cells(int n);
  void delete_cells(int n);
  void insert_lines(int n);
  void delete_lines(int n);
  void set_cursor(int r, int c);  // absolute, clamped
  void set_cursor_origin(int r, int c);  // honours origin mode
  void tab_forward(int n);
  void tab_backward(int n);
  void save_cursor();
  void restore_cursor();
  void set_alternate(bool on, bool clear_alt);
  void set_dec_mode(int mode, bool on);
  void sgr(const CsiParams& p);
  void reset_all();
  void soft_reset();
  void reset_tabs(int from);
  void push_scrollback(const Row& r);
  void resize(int rows, int cols);
  void resize_grid(Grid& g, bool is_main, int new_rows, int new_cols, int& cursor_row);

  // Text of cells.
  void append_cell_text(std::string& out, const Cell& c) const;
  char32_t intern_cluster(std::u32string cluster);
  std::string row_text(const Row& r, int start, int width, RowText mode) const;

  Parser parser{*this};
  int rows;
  int cols;
  std::size_t scrollback_limit;

  Grid main;
  Grid alt;
  bool alt_active = false;
  std::deque<Row> scrollback;

  int cur_row = 0;
  int cur_col = 0;
  bool pending_wrap = false;
  Pen pen;
  Charset g[2] = {Charset::ascii, Charset::ascii};
  int gl = 0;
  int top = 0;     // scroll region, inclusive
  int bottom = 0;
  std::vector<bool> tabs;
  Modes modes;
  int alt_mode = 0;  // the mode (47, 1047, 1049) that switched to the alternate screen
  char32_t last_printed = 0;

  std::string title;
  std::vector<Notification> notifications;
  std::string replies;

  std::vector<std::u32string> clusters;
  std::unordered_map<std::u32string, std::uint32_t> cluster_index;
};

}  // namespace vuk::term
