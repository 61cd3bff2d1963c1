// Terminal-screen emulator: keeps a copy of what a pane's program drew.
//
// Feed it the program's output in chunks of any size; it keeps the main and alternate screens
// (cells with text and attributes), the cursor, the modes a program sets, the title and up to
// `scrollback` lines that scrolled off the top of the main screen. Queries the program sends
// (cursor position, device status, device attributes) are answered in the bytes feed() returns;
// the caller writes them back into the pane. Notifications (OSC 9, 99 and 777) are not acted on,
// only queued for take_notifications().
//
// Resizing does not re-wrap lines: rows are cut or padded at the right edge. Shrinking the
// height drops empty rows below the cursor first and then moves top rows into the scrollback
// so that the cursor row stays visible; growing it brings scrollback lines back.
//
// Every text it returns (rows, cells, title, scrollback, notifications) is valid UTF-8: bytes
// that are not become U+FFFD on the way in.
//
// Not thread-safe: the caller serialises access (the pane keeps it under a lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vuk::term {

// A colour: the terminal default, one of the 256 palette entries, or 24-bit RGB.
class Color {
 public:
  enum class Kind : std::uint8_t { default_color = 0, indexed = 1, rgb = 2 };
  constexpr Color() = default;
  static constexpr Color indexed(std::uint8_t i) { return Color((1u << 24) | i); }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color((2u << 24) | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b);
  }
  constexpr Kind kind() const { return static_cast<Kind>(v_ >> 24); }
  constexpr std::uint8_t index() const { return static_cast<std::uint8_t>(v_); }
  constexpr std::uint8_t red() const { return static_cast<std::uint8_t>(v_ >> 16); }
  constexpr std::uint8_t green() const { return static_cast<std::uint8_t>(v_ >> 8); }
  constexpr std::uint8_t blue() const { return static_cast<std::uint8_t>(v_); }
  constexpr bool operator==(const Color&) const = default;

 private:
  constexpr explicit Color(std::uint32_t v) : v_(v) {}
  std::uint32_t v_ = 0;
};

// Character attributes (SGR), as bit flags.
enum Attr : std::uint16_t {
  kBold = 1 << 0,
  kDim = 1 << 1,
  kItalic = 1 << 2,
  kUnderline = 1 << 3,
  kBlink = 1 << 4,
  kInverse = 1 << 5,
  kHidden = 1 << 6,
  kStrike = 1 << 7,
};

// The drawing attributes of a cell.
struct Pen {
  Color fg;
  Color bg;
  std::uint16_t attrs = 0;
  bool has(Attr a) const { return (attrs & a) != 0; }
  bool operator==(const Pen&) const = default;
};

// One cell as the queries return it.
struct CellView {
  std::string text;  // UTF-8; empty for a cell nothing was drawn in (or one that was erased)
  Pen pen;
  // 1 for a normal cell, 2 for the left half of a wide character, 0 for its right half.
  int width = 1;
};

struct CursorView {
  std::uint16_t row = 0;
  std::uint16_t col = 0;
  bool visible = true;
};

enum class MouseTracking : std::uint8_t { none, x10, normal, button_event, any_event };
enum class MouseEncoding : std::uint8_t { x10, utf8, sgr, urxvt };

struct Modes {
  bool application_cursor = false;  // DECCKM
  bool application_keypad = false;  // DECKPAM
  bool origin = false;              // DECOM
  bool autowrap = true;             // DECAWM
  bool cursor_visible = true;       // DECTCEM
  bool insert = false;              // IRM
  bool bracketed_paste = false;     // 2004
  bool synchronized_update = false; // 2026
  bool focus_events = false;        // 1004
  MouseTracking mouse = MouseTracking::none;
  MouseEncoding mouse_encoding = MouseEncoding::x10;
  bool operator==(const Modes&) const = default;
};

// A notification the program sent: OSC code 9, 99 or 777 and everything after "<code>;".
struct Notification {
  int code = 0;
  std::string args;
  bool operator==(const Notification&) const = default;
};

enum class RowText {
  trimmed,  // blank cells before later text become spaces; blank cells at the end are dropped
  padded,   // every column shown, blank cells as spaces
};

class Terminal {
 public:
  static constexpr std::size_t kDefaultScrollback = 10'000;
  // Largest screen kept. Larger sizes are clamped, so that a size request cannot make the
  // emulator allocate gigabytes; no real terminal window comes near these.
  static constexpr int kMaxRows = 1000;
  static constexpr int kMaxCols = 1000;
  // Notifications kept when nobody takes them; the oldest go first.
  static constexpr std::size_t kMaxNotifications = 256;

  Terminal(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback = kDefaultScrollback);
  ~Terminal();
  // A moved-from Terminal may only be assigned to or destroyed.
  Terminal(Terminal&&) noexcept;
  Terminal& operator=(Terminal&&) noexcept;

  // Applies program output. Returns the replies to the queries in it (empty when none), to be
  // written back into the pane in order: cursor position (CSI 6 n), device status (CSI 5 n),
  // primary and secondary device attributes (CSI c, CSI > c). A caller that answers cursor
  // position queries by other means must leave those out. Throws only std::bad_alloc; after
  // that the terminal is still usable but the chunk may be half applied.
  std::string feed(std::string_view bytes);

  // New size; 0 counts as 1, sizes above kMaxRows/kMaxCols as those.
  void resize(std::uint16_t rows, std::uint16_t cols);

  std::uint16_t rows() const;
  std::uint16_t cols() const;

  // Everything below reads the active screen (the alternate one while it is shown).
  std::string row_text(std::uint16_t row, RowText mode = RowText::trimmed) const;
  // Text of `width` columns from `start_col`. A wide character counts where its left half is:
  // a right half at `start_col` is skipped (a space in padded text), a left half in the last
  // column of the range brings the whole character.
  std::string row_text(std::uint16_t row, std::uint16_t start_col, std::uint16_t width,
                       RowText mode = RowText::trimmed) const;
  // The program wrapped this row into the next one by printing past its end.
  bool row_wrapped(std::uint16_t row) const;
  // All visible rows (trimmed), each followed by a line feed unless it was soft-wrapped into
  // the next one; line feeds at the very end are dropped.
  std::string screen_text() const;
  CellView cell(std::uint16_t row, std::uint16_t col) const;
  CursorView cursor() const;

  bool alternate_screen() const;
  const Modes& modes() const;
  bool synchronized_update() const { return modes().synchronized_update; }
  bool bracketed_paste() const { return modes().bracketed_paste; }
  const std::string& title() const;

  // Lines that scrolled off the top of the main screen, oldest first (trimmed row text).
  std::size_t scrollback_size() const;
  std::string scrollback_line(std::size_t index) const;

  // Notifications received since the last call, in order.
  std::vector<Notification> take_notifications();

  // Bytes that paint the current state on a fresh terminal of the same size: the main screen
  // and, when shown, the alternate screen over it; cells with their attributes; title; modes;
  // scroll region; cursor position and visibility; the current drawing attributes.
  std::string redraw() const;

  struct Impl;  // internal to src/term/

 private:
  std::unique_ptr<Impl> impl_;
};

// Plain text of terminal output: escape sequences, control strings and C0/C1 controls other
// than tab, line feed and carriage return are removed; invalid UTF-8 becomes U+FFFD. A sequence
// cut off at the end of `bytes` is dropped.
std::string strip_escapes(std::string_view bytes);

}  // namespace vuk::term
