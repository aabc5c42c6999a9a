/*
 * Table tests for two steps that turn the Exec value of a desktop entry into a command line.
 * Splitting comes first and yields arguments with quotes and escapes resolved; expansion then
 * replaces the field codes in those arguments with the item's path. Both work on plain strings, so
 * nothing is started and no file is read.
 */
#include "corelib/platform/RVDesktopEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rv::platform::desktops::RVDesktopEntry;
using Args = std::vector<std::string>;

struct SplitCase {
    // Becomes the end of the test's name, so it must be unique in its table and use only letters,
    // digits and underscores.
    const char* name;
    std::string exec;
    // nullopt means the value is malformed, which differs from an empty list: an empty Exec splits
    // into zero arguments without an error.
    std::optional<Args> expected;
};

class RVDesktopEntrySplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(RVDesktopEntrySplitTest, Splits) { EXPECT_EQ(RVDesktopEntry::splitExec(GetParam().exec), GetParam().expected); }

// Escapes are undone in two passes, first for the file's value and then for quoted text. Since \s
// turns into a space in the first pass, fm\sx y gives three arguments, while the quoted "fm\sx" y
// gives two.
INSTANTIATE_TEST_SUITE_P(
    Table, RVDesktopEntrySplitTest,
    ::testing::Values(
        SplitCase{"Plain", "nautilus --new-window %U", Args{"nautilus", "--new-window", "%U"}},
        SplitCase{"RunsOfSpaces", "  dolphin   %u  ", Args{"dolphin", "%u"}},
        SplitCase{"Empty", "", Args{}},
        SplitCase{"QuotedSpaces", R"("/opt/My Files/fm" %F)", Args{"/opt/My Files/fm", "%F"}},
        SplitCase{"QuoteInsideArgument", R"(fm --title="A B")", Args{"fm", "--title=A B"}},
        SplitCase{"EmptyQuotes", R"(fm "" x)", Args{"fm", "", "x"}},
        // In the file, "\\\\" is one backslash after both escaping levels.
        SplitCase{"EscapesInQuotes", R"(fm "a\\"b" "c\\$d" "e\\\\f")", Args{"fm", "a\"b", "c$d", "e\\f"}},
        SplitCase{"ValueEscapeSpaceSplits", R"(fm\sx y)", Args{"fm", "x", "y"}},
        SplitCase{"ValueEscapeSpaceQuoted", R"("fm\sx" y)", Args{"fm x", "y"}},
        SplitCase{"UnterminatedQuote", R"(fm "open)", std::nullopt},
        SplitCase{"DanglingBackslash", "fm \\", std::nullopt},
        SplitCase{"ShellTextStaysText", "fm ;rm -rf $HOME `x` |y", Args{"fm", ";rm", "-rf", "$HOME", "`x`", "|y"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

struct ExpandCase {
    const char* name;
    Args arguments;
    // Goes in front of the item as an argument of its own; when empty, no argument is added.
    std::string option;
    Args expected;
};

class RVDesktopEntryExpandTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(RVDesktopEntryExpandTest, Expands) {
    EXPECT_EQ(RVDesktopEntry::expandFieldCodes(GetParam().arguments, GetParam().option, "/home/u/Sync/a b.txt"),
              GetParam().expected);
}

// The space shows that the path is put in after splitting and stays one argument. It must equal
// the literal passed in the test body above.
const std::string kItem = "/home/u/Sync/a b.txt";

// Only the first item code is filled: fm %u %U %F gives fm, the option and one item. A code inside
// a longer argument takes the path without the option, so --open=%u becomes --open= followed by
// the path. %c leaves an empty argument behind, whereas %i, %k and %d vanish altogether.
INSTANTIATE_TEST_SUITE_P(
    Table, RVDesktopEntryExpandTest,
    ::testing::Values(
        ExpandCase{"UrlList", {"nautilus", "--new-window", "%U"}, "--select", {"nautilus", "--new-window", "--select", kItem}},
        ExpandCase{"OneUrl", {"dolphin", "%u"}, "--select", {"dolphin", "--select", kItem}},
        ExpandCase{"OneFile", {"caja", "%f"}, "--select", {"caja", "--select", kItem}},
        ExpandCase{"FileList", {"nemo", "%F"}, "--select", {"nemo", "--select", kItem}},
        ExpandCase{"NoOption", {"pantheon-files", "%U"}, "", {"pantheon-files", kItem}},
        ExpandCase{"ItemOnlyOnce", {"fm", "%u", "%U", "%F"}, "--select", {"fm", "--select", kItem}},
        ExpandCase{"IconDropped", {"fm", "%i", "%U"}, "--select", {"fm", "--select", kItem}},
        ExpandCase{"NameEmpty", {"fm", "%c", "%U"}, "--select", {"fm", "", "--select", kItem}},
        ExpandCase{"OtherCodesDropped", {"fm", "%k", "%d", "%U"}, "--select", {"fm", "--select", kItem}},
        ExpandCase{"NoCodeNoItem", {"fm", "--browser"}, "--select", {"fm", "--browser"}},
        ExpandCase{"Percent", {"fm", "100%%", "%U"}, "", {"fm", "100%", kItem}},
        ExpandCase{"EmbeddedCode", {"fm", "--open=%u"}, "--select", {"fm", "--open=" + kItem}},
        ExpandCase{"TrailingPercent", {"fm", "50%"}, "", {"fm", "50%"}}),
    [](const ::testing::TestParamInfo<ExpandCase>& info) { return std::string(info.param.name); });

}  // namespace
