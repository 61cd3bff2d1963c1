// Display width of a character in terminal cells.
#pragma once

namespace vuk::term {

// 0 for characters that join the previous cell (combining marks, enclosing marks, format
// characters such as ZERO WIDTH JOINER and variation selectors, Hangul medial and final jamo),
// 2 for East Asian Wide and Fullwidth characters, 1 otherwise. Control characters are the
// caller's business and get 1.
int char_width(char32_t cp);

}  // namespace vuk::term
