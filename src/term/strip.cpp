// strip_escapes: the plain text of terminal output, using the same parser as the emulator.
#include "term/parser.hpp"
#include "term/terminal.hpp"
#include "term/terminal_impl.hpp"
#include "utf8.hpp"

namespace vuk::term {

namespace {

class TextCollector final : public ParserHandler {
 public:
  explicit TextCollector(std::string& out) : out_(out) {}
  void print(char32_t cp) override { vuk::utf8::append(out_, cp); }
  void print_ascii(std::string_view run) override { out_.append(run); }
  void execute(char32_t c) override {
    if (c == '\t' || c == '\n' || c == '\r') out_.push_back(static_cast<char>(c));
  }

 private:
  std::string& out_;
};

}  // namespace

std::string strip_escapes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  TextCollector collector(out);
  Parser parser(collector);
  parser.feed(bytes);
  return out;
}

}  // namespace vuk::term
