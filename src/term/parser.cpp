#include "term/parser.hpp"

#include "utf8.hpp"

namespace vuk::term {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_c0(char32_t c) { return c < 0x20; }

}  // namespace

void Parser::reset() {
  state_ = State::ground;
  need_ = 0;
  cp_ = 0;
  clear();
  osc_.clear();
}

void Parser::clear() {
  params_.count = 0;
  params_.value.fill(0);
  params_.present.fill(false);
  params_.sub.fill(false);
  param_started_ = false;
  param_overflow_ = false;
  prefix_ = 0;
  n_intermediates_ = 0;
  intermediate_overflow_ = false;
}

void Parser::collect(char32_t c) {
  if (c >= 0x3C && c <= 0x3F && n_intermediates_ == 0 && prefix_ == 0 &&
      (state_ == State::csi_entry || state_ == State::dcs_entry)) {
    prefix_ = static_cast<char>(c);
    return;
  }
  if (n_intermediates_ < sizeof intermediates_) {
    intermediates_[n_intermediates_++] = static_cast<char>(c);
  } else {
    intermediate_overflow_ = true;
  }
}

void Parser::param(char32_t c) {
  if (params_.count == 0) {
    params_.count = 1;
  }
  if (c == ';' || c == ':') {
    if (params_.count < CsiParams::kMax) {
      params_.sub[params_.count] = (c == ':');
      ++params_.count;
    } else {
      param_overflow_ = true;
    }
    return;
  }
  if (param_overflow_) return;
  std::size_t i = params_.count - 1;
  unsigned v = params_.value[i] * 10u + static_cast<unsigned>(c - '0');
  params_.value[i] = static_cast<std::uint16_t>(v > 65535 ? 65535 : v);
  params_.present[i] = true;
}

void Parser::enter(State s) {
  // Exit actions of the state being left.
  if (state_ == State::osc_string && s != State::osc_string) {
    handler_.osc_dispatch(osc_, false);
    osc_.clear();
  } else if (state_ == State::dcs_passthrough && s != State::dcs_passthrough) {
    handler_.dcs_unhook();
  }
  state_ = s;
  // Entry actions.
  switch (s) {
    case State::escape:
    case State::csi_entry:
    case State::dcs_entry:
      clear();
      break;
    case State::osc_string:
      osc_.clear();
      break;
    default:
      break;
  }
}


void Parser::osc_put(char32_t cp) {
  if (osc_.size() + 4 > kMaxOsc) return;
  vuk::utf8::append(osc_, cp);
}

void Parser::advance(char32_t c) {
  // Transitions that apply from every state.
  if (c == 0x1B) {
    enter(State::escape);
    return;
  }
  if (c == 0x18 || c == 0x1A) {  // CAN, SUB: abort the sequence
    if (state_ == State::osc_string) {
      osc_.clear();
      state_ = State::ground;
    }
    enter(State::ground);
    handler_.execute(c);
    return;
  }
  if (c >= 0x80 && c <= 0x9F) {
    switch (c) {
      case 0x90: enter(State::dcs_entry); return;
      case 0x9B: enter(State::csi_entry); return;
      case 0x9C: enter(State::ground); return;  // ST
      case 0x9D: enter(State::osc_string); return;
      case 0x98:
      case 0x9E:
      case 0x9F: enter(State::sos_pm_apc_string); return;
      default:
        enter(State::ground);
        handler_.execute(c);
        return;
    }
  }

  const char ch = static_cast<char>(c);
  switch (state_) {
    case State::ground:
      if (is_c0(c)) {
        handler_.execute(c);
      } else if (c != 0x7F) {
        handler_.print(c);
      }
      return;

    case State::escape:
      if (is_c0(c)) {
        handler_.execute(c);
      } else if (c <= 0x2F) {
        collect(c);
        state_ = State::escape_intermediate;
      } else if (c == '[') {
        enter(State::csi_entry);
      } else if (c == ']') {
        enter(State::osc_string);
      } else if (c == 'P') {
        enter(State::dcs_entry);
      } else if (c == 'X' || c == '^' || c == '_') {
        enter(State::sos_pm_apc_string);
      } else if (c <= 0x7E) {
        state_ = State::ground;
        handler_.esc_dispatch(std::string_view(intermediates_, n_intermediates_), ch);
      } else if (c != 0x7F) {
        state_ = State::ground;  // a non-ASCII character cannot end an escape sequence
      }
      return;

    case State::escape_intermediate:
      if (is_c0(c)) {
        handler_.execute(c);
      } else if (c <= 0x2F) {
        collect(c);
      } else if (c <= 0x7E) {
        state_ = State::ground;
        if (!intermediate_overflow_) {
          handler_.esc_dispatch(std::string_view(intermediates_, n_intermediates_), ch);
        }
      } else if (c != 0x7F) {
        state_ = State::ground;
      }
      return;

    case State::csi_entry:
    case State::csi_param:
    case State::csi_intermediate:
      if (is_c0(c)) {
        handler_.execute(c);
      } else if (c <= 0x2F) {
        collect(c);
        state_ = State::csi_intermediate;
      } else if (c <= 0x3B) {  // digits, ':' and ';'
        if (state_ == State::csi_intermediate) {
          state_ = State::csi_ignore;
        } else {
          param(c);
          state_ = State::csi_param;
        }
      } else if (c <= 0x3F) {  // private markers
        if (state_ == State::csi_entry) {
          collect(c);
          state_ = State::csi_param;
        } else {
          state_ = State::csi_ignore;
        }
      } else if (c <= 0x7E) {
        state_ = State::ground;
        if (!intermediate_overflow_) {
          handler_.csi_dispatch(prefix_, params_,
                                std::string_view(intermediates_, n_intermediates_), ch);
        }
      } else if (c != 0x7F) {
        state_ = State::csi_ignore;
      }
      return;

    case State::csi_ignore:
      if (is_c0(c)) {
        handler_.execute(c);
      } else if (c >= 0x40 && c <= 0x7E) {
        state_ = State::ground;
      }
      return;

    case State::dcs_entry:
    case State::dcs_param:
    case State::dcs_intermediate:
      if (is_c0(c)) {
        return;
      } else if (c <= 0x2F) {
        collect(c);
        state_ = State::dcs_intermediate;
      } else if (c <= 0x3B) {
        if (state_ == State::dcs_intermediate) {
          state_ = State::dcs_ignore;
        } else {
          param(c);
          state_ = State::dcs_param;
        }
      } else if (c <= 0x3F) {
        if (state_ == State::dcs_entry) {
          collect(c);
          state_ = State::dcs_param;
        } else {
          state_ = State::dcs_ignore;
        }
      } else if (c <= 0x7E) {
        if (intermediate_overflow_) {
          state_ = State::dcs_ignore;
        } else {
          state_ = State::dcs_passthrough;
          handler_.dcs_hook(prefix_, params_, std::string_view(intermediates_, n_intermediates_),
                            ch);
        }
      } else if (c != 0x7F) {
        state_ = State::dcs_ignore;
      }
      return;

    case State::dcs_passthrough:
      if (c != 0x7F) handler_.dcs_put(c);
      return;

    case State::dcs_ignore:
    case State::sos_pm_apc_string:
      return;

    case State::osc_string:
      if (c == 0x07) {
        state_ = State::ground;
        handler_.osc_dispatch(osc_, true);
        osc_.clear();
      } else if (!is_c0(c)) {
        osc_put(c);
      }
      return;
  }
}

void Parser::feed(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    unsigned char b = *p;
    if (need_ == 0) {
      if (b < 0x80) {
        // Fast path: a run of printable ASCII in the ground state.
        if (state_ == State::ground && b >= 0x20 && b < 0x7F) {
          const auto* run = p;
          while (p < end && *p >= 0x20 && *p < 0x7F) ++p;
          handler_.print_ascii(
              std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)));
          continue;
        }
        advance(b);
        ++p;
        continue;
      }
      ++p;
      lo_ = 0x80;
      hi_ = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
        cp_ = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        need_ = 2;
        cp_ = b & 0x0F;
        if (b == 0xE0) lo_ = 0xA0;
        if (b == 0xED) hi_ = 0x9F;  // no UTF-16 surrogates
      } else if (b >= 0xF0 && b <= 0xF4) {
        need_ = 3;
        cp_ = b & 0x07;
        if (b == 0xF0) lo_ = 0x90;
        if (b == 0xF4) hi_ = 0x8F;  // nothing above U+10FFFF
      } else {
        advance(kReplacement);
      }
      continue;
    }
    if (b >= lo_ && b <= hi_) {
      cp_ = (cp_ << 6) | (b & 0x3F);
      lo_ = 0x80;
      hi_ = 0xBF;
      ++p;
      if (--need_ == 0) advance(cp_);
      continue;
    }
    // Broken sequence: one replacement for what was read, then the byte starts afresh.
    need_ = 0;
    advance(kReplacement);
  }
}

}  // namespace vuk::term
