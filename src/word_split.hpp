#pragma once
// Splits a command line into words the way a POSIX shell would, without any expansion:
// blanks, tabs, line feeds and carriage returns separate words; single quotes keep everything;
// double quotes keep everything but \" \$ \\ \`; a backslash outside quotes takes the next
// character as it is. A quote left open refuses the whole text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuk {

std::optional<std::vector<std::string>> split_command_words(std::string_view text);

}  // namespace vuk
