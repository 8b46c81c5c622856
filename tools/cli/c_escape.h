// How the checker shows a text on one line: C-style escapes for everything a
// terminal or a line-based reader would take for something else. Pure
// function; safe from any thread.
#ifndef VURN_TOOLS_CLI_C_ESCAPE_H_
#define VURN_TOOLS_CLI_C_ESCAPE_H_

#include <string>
#include <string_view>

namespace vurn::tools {

// `text` with \\, \a \b \t \n \v \f \r, the other C0 controls and DEL as
// three-digit octal (\033), the C1 controls U+0080 to U+009F as \u0080, and
// every byte that is not part of valid UTF-8 as octal (\377). Everything
// else, printable UTF-8 included, stays as it is. The result holds no
// control character and is valid UTF-8, and the escapes can be read back
// without ambiguity. With Backslash::Keep a backslash stays as it is: for
// texts full of them, such as patterns, where readability beats reading back.
enum class Backslash { Escape, Keep };
std::string c_escaped(std::string_view text,
                      Backslash backslash = Backslash::Escape);

}  // namespace vurn::tools

#endif  // VURN_TOOLS_CLI_C_ESCAPE_H_
