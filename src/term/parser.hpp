// Escape-sequence parser for terminal output.
//
// Follows the DEC VT500-series state machine (ground, escape, escape intermediate, CSI entry,
// parameter, intermediate and ignore, DCS entry, parameter, intermediate, passthrough and ignore,
// OSC string, SOS/PM/APC string). Input bytes are first decoded as UTF-8 (invalid bytes become
// U+FFFD, one replacement per maximal invalid subpart); the state machine then runs on code
// points, so U+0080..U+009F act as C1 controls and every sequence may be split across any number
// of feed() calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vuk::term {

// Parameters of one control sequence. Values are clamped to 65535; an omitted value is 0 with
// `present` false so that callers can tell "CSI m" from "CSI 0 m" where that matters.
struct CsiParams {
  static constexpr std::size_t kMax = 32;
  std::array<std::uint16_t, kMax> value{};
  std::array<bool, kMax> present{};
  // true when the parameter was joined to the previous one by ':' (a sub-parameter).
  std::array<bool, kMax> sub{};
  std::size_t count = 0;

  // Parameter i, or `fallback` when it is absent or 0 (the usual "default 1" rule).
  int get(std::size_t i, int fallback) const {
    if (i >= count || !present[i] || value[i] == 0) return fallback;
    return value[i];
  }
  // Parameter i as given (0 when omitted).
  int raw(std::size_t i) const { return i < count ? value[i] : 0; }
};

// Receiver of parsed actions. Default implementations ignore everything.
class ParserHandler {
 public:
  virtual ~ParserHandler() = default;
  // A printable character (already UTF-8 decoded).
  virtual void print(char32_t) {}
  // A run of printable ASCII characters (0x20-0x7E); the same as print() for each of them.
  virtual void print_ascii(std::string_view run) {
    for (char c : run) print(static_cast<char32_t>(c));
  }
  // A C0 control (0x00-0x1F except ESC, CAN, SUB which the parser consumes) or C1 (0x80-0x9F).
  virtual void execute(char32_t) {}
  // ESC [intermediates] final
  virtual void esc_dispatch(std::string_view /*intermediates*/, char /*final*/) {}
  // CSI [prefix] params [intermediates] final; prefix is one of '<' '=' '>' '?' or 0.
  virtual void csi_dispatch(char /*prefix*/, const CsiParams&, std::string_view /*intermediates*/,
                            char /*final*/) {}
  // A complete OSC string (without ESC ] and terminator). `bell` is true when BEL ended it.
  virtual void osc_dispatch(std::string_view /*data*/, bool /*bell*/) {}
  // Device control string: hook at the final byte, put for each data character, unhook at end.
  virtual void dcs_hook(char /*prefix*/, const CsiParams&, std::string_view /*intermediates*/,
                        char /*final*/) {}
  virtual void dcs_put(char32_t) {}
  virtual void dcs_unhook() {}
};

class Parser {
 public:
  // Longest OSC string kept; longer strings are cut at this length (the rest is dropped).
  static constexpr std::size_t kMaxOsc = 128 * 1024;

  explicit Parser(ParserHandler& handler) : handler_(handler) {}

  void feed(std::string_view bytes);
  // Forget any partial sequence or character.
  void reset();

 private:
  enum class State : std::uint8_t {
    ground,
    escape,
    escape_intermediate,
    csi_entry,
    csi_param,
    csi_intermediate,
    csi_ignore,
    dcs_entry,
    dcs_param,
    dcs_intermediate,
    dcs_passthrough,
    dcs_ignore,
    osc_string,
    sos_pm_apc_string,
  };

  void advance(char32_t cp);
  void clear();
  void collect(char32_t c);
  void param(char32_t c);
  void enter(State s);
  void osc_put(char32_t cp);

  ParserHandler& handler_;
  State state_ = State::ground;

  // UTF-8 decoder state.
  char32_t cp_ = 0;
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;

  // Sequence being collected.
  CsiParams params_;
  bool param_started_ = false;
  bool param_overflow_ = false;
  char prefix_ = 0;
  char intermediates_[4] = {};
  std::size_t n_intermediates_ = 0;
  bool intermediate_overflow_ = false;
  std::string osc_;
};

}  // namespace vuk::term
