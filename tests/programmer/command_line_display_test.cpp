/*
 * Checks how an argument list becomes one line of text for display. Quoting depends on each word
 * alone, while shortening a configuration path depends on the -C before it. The result is meant to
 * be read, not to be run again: paths lose their directories.
 */
#include "programmer/command_line_display.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

// Blanks include the tab and, as UTF-8 bytes, the ideographic and no-break spaces; they call for
// quotes but stay as they are inside them. Only a double quote gets a backslash, and an empty word
// becomes a visible pair of quotes.
TEST(QuoteDisplayArg, QuotesEmptyBlankAndQuotedWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"flash:r:/tmp/x/flash.bin:r", "flash:r:/tmp/x/flash.bin:r"},
      {"", "\"\""},
      {"/tmp/my file.hex", "\"/tmp/my file.hex\""},
      {"a\"b", "\"a\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"ideographic\xE3\x80\x80space", "\"ideographic\xE3\x80\x80space\""},
      {"nbsp\xC2\xA0", "\"nbsp\xC2\xA0\""},
      {"C:\\path\\x", "C:\\path\\x"},  // backslashes alone are left as they are
  };
  for (const auto& [word, shown] : cases) EXPECT_EQ(quote_display_arg(word), shown) << word;
}

// The "+" in front of the second path disappears together with the directories.
TEST(RenderCommandLine, ShowsConfigurationFilesByTheirNames) {
  const std::vector<std::string> args = {"-C", "/opt/pelk/runtime/avrdude/avrdude.conf", "-c", "stk500icsp",
                                         "-C", "+/opt/pelk/runtime/avrdude/tarnwick.conf"};
  EXPECT_EQ(render_command_line(args), "avrdude -C avrdude.conf -c stk500icsp -C tarnwick.conf");
}

// A -U value is quoted as a whole and keeps its path, since only an argument after -C is
// shortened. An empty one there is still shown as a pair of quotes, and a trailing "/." is passed
// over to reach x.conf.
TEST(RenderCommandLine, QuotesWordsAndKeepsOtherArgumentsWhole) {
  EXPECT_EQ(render_command_line({"-U", "flash:w:/tmp/a b/x.hex:i", "-x", "vtarg=5.70"}),
            "avrdude -U \"flash:w:/tmp/a b/x.hex:i\" -x vtarg=5.70");
  EXPECT_EQ(render_command_line({}), "avrdude");
  // An argument after -C without a final component is shown whole; a relative "+name" keeps its "+".
  EXPECT_EQ(render_command_line({"-C", "/", "-C", "+extra.conf", "-C", "dir/x.conf/.", "-C", ""}),
            "avrdude -C / -C +extra.conf -C x.conf -C \"\"");
  // -C as the last argument.
  EXPECT_EQ(render_command_line({"-p", "m328pb", "-C"}), "avrdude -p m328pb -C");
}

}  // namespace
}  // namespace pelk
