/*
 * Turns an Exec value into arguments in two steps. splitExec first undoes the string escapes
 * through unescapeValue, then walks the text once with a quoted and an unquoted state to cut it
 * into arguments. expandFieldCodes takes that vector and puts the item in place of the codes;
 * because it runs after the split, blanks or quotes in the item cannot create further arguments.
 */
#include "corelib/platform/RVDesktopEntry.h"

namespace rv::platform::desktops {

namespace {

// The escapes of a string value, applied before the quoting rules: "\s", "\n", "\t", "\r", "\\".
std::optional<std::string> unescapeValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        // A backslash at the very end has nothing to escape, and the whole value is refused.
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // Anything else belongs to the quoting rules that follow.
        default: out += '\\'; out += value[i]; break;
        }
    }
    // Since this pass runs first, a literal backslash inside quotes takes four in the file: four
    // become two here, and splitExec turns those two into one.
    return out;
}

bool isFileCode(char code) { return code == 'f' || code == 'F' || code == 'u' || code == 'U'; }

}  // namespace

std::optional<std::vector<std::string>> RVDesktopEntry::splitExec(const std::string& exec) {
    const std::optional<std::string> text = unescapeValue(exec);
    if (!text)
        return std::nullopt;
    std::vector<std::string> arguments;
    std::string current;
    // Kept apart from current being empty, so that "" in quotes yields an empty argument while a
    // row of blanks yields none.
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                // Inside quotes a backslash escapes only these four.
                if (i + 1 == text->size())
                    return std::nullopt;
                // A backslash before another character stays in the text, and that character is
                // handled by the next turn of the loop.
                const char next = (*text)[i + 1];
                if (next == '"' || next == '`' || next == '$' || next == '\\') {
                    current += next;
                    ++i;
                } else {
                    current += c;
                }
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            // A quote may open in the middle of an argument: a"b c"d becomes the single argument
            // ab cd.
            quoted = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted)
        return std::nullopt;
    // The last argument has no blank after it to push it out, so it is added here.
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

std::vector<std::string> RVDesktopEntry::expandFieldCodes(const std::vector<std::string>& arguments,
                                                           const std::string& selectOption,
                                                           const std::string& item) {
    std::vector<std::string> out;
    // Shared by both branches below: the item is placed once, and later file codes vanish.
    bool itemPlaced = false;
    for (const std::string& argument : arguments) {
        // An argument that is only a code is handled here, as it can become two arguments or none.
        // "%%" is left to the loop below, which turns it into "%".
        if (argument.size() == 2 && argument[0] == '%' && argument[1] != '%') {
            const char code = argument[1];
            if (isFileCode(code)) {
                if (!itemPlaced) {
                    if (!selectOption.empty())
                        out.push_back(selectOption);
                    out.push_back(item);
                    itemPlaced = true;
                }
            } else if (code == 'c') {
                out.emplace_back();
            }
            continue;
        }
        std::string expanded;
        for (size_t i = 0; i < argument.size(); ++i) {
            // A lone "%" at the end has no code after it and is kept as it is.
            if (argument[i] != '%' || i + 1 == argument.size()) {
                expanded += argument[i];
                continue;
            }
            const char code = argument[++i];
            if (code == '%') {
                expanded += '%';
            } else if (isFileCode(code) && !itemPlaced) {
                // The loop scans the argument and not the result, so a "%f" within the item's own
                // text stays untouched. "--path=%f" with /a/b gives "--path=/a/b".
                expanded += item;
                itemPlaced = true;
            }
        }
        out.push_back(expanded);
    }
    return out;
}

}  // namespace rv::platform::desktops
