#pragma once
// Helpers shared by the terminal-screen tests.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "term/terminal.hpp"

namespace vuk::term::testing {

// Trimmed row texts of the active screen, empty rows at the bottom left out.
inline std::vector<std::string> visible_rows(const Terminal& t) {
  std::vector<std::string> out;
  for (std::uint16_t r = 0; r < t.rows(); ++r) out.push_back(t.row_text(r));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

inline std::string describe(const Pen& p) {
  auto color = [](const Color& c) -> std::string {
    switch (c.kind()) {
      case Color::Kind::default_color: return "d";
      case Color::Kind::indexed: return fmt::format("i{}", c.index());
      case Color::Kind::rgb: return fmt::format("#{:02x}{:02x}{:02x}", c.red(), c.green(), c.blue());
    }
    return "?";
  };
  return fmt::format("{}/{}/{:x}", color(p.fg), color(p.bg), p.attrs);
}

// Everything a reader of the screen can observe, as one text, for whole-state comparisons.
inline std::string snapshot(const Terminal& t) {
  std::string s;
  const CursorView c = t.cursor();
  const Modes& m = t.modes();
  s += fmt::format("size {}x{} cursor {},{} {} alt {} title [{}]\n", t.rows(), t.cols(), c.row,
                   c.col, c.visible ? "shown" : "hidden", t.alternate_screen(), t.title());
  s += fmt::format("modes ckm{} kp{} om{} awm{} irm{} paste{} sync{} focus{} mouse{} enc{}\n",
                   m.application_cursor, m.application_keypad, m.origin, m.autowrap, m.insert,
                   m.bracketed_paste, m.synchronized_update, m.focus_events,
                   static_cast<int>(m.mouse), static_cast<int>(m.mouse_encoding));
  for (std::uint16_t r = 0; r < t.rows(); ++r) {
    s += fmt::format("{:2}{} |{}|", r, t.row_wrapped(r) ? "+" : " ", t.row_text(r, RowText::padded));
    std::string last;
    for (std::uint16_t col = 0; col < t.cols(); ++col) {
      const CellView v = t.cell(r, col);
      std::string d = describe(v.pen) + (v.width == 2 ? "W" : v.width == 0 ? "c" : "") +
                      (v.text.empty() ? "_" : "");
      if (d != last) s += fmt::format(" {}:{}", col, d);
      last = d;
    }
    s += '\n';
  }
  return s;
}

}  // namespace vuk::term::testing
