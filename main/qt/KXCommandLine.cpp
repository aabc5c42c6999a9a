/*
 * Turns an argument list into one decision in two stages. parseCommandLine() lets
 * QCommandLineParser split the list and picks a single option by a fixed precedence.
 * decideCommandLine() then maps that option to a step, weighing whose list it is, whether the
 * account is ready and which build runs. withAbsolutePaths() rebuilds a list from the same parse,
 * so sender and receiver agree on what is an option and what is a file name. No state is kept
 * between calls, and the step is only returned, not carried out.
 */
#include "main/qt/KXCommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>

namespace kx::ui {

namespace {

constexpr char kMove[] = "move";
constexpr char kShare[] = "share";
constexpr char kUninstall[] = "uninstall";
constexpr char kQuit[] = "quit";
constexpr char kShow[] = "show";
constexpr char kWidget[] = "widget";
constexpr char kCrashMe[] = "crashme";
constexpr char kFileName[] = "fileName";
constexpr char kFileNames[] = "fileNames";
constexpr char kFileNamesSyntax[] = "[fileNames...]";
constexpr char kEndOfOptions[] = "--";

// Both loops over this table in parseCommandLine() depend on it: one registers the flags, the
// other collects those that are set, in table order and not as typed. A new flag also needs a row
// in the precedence table there, or it parses without selecting an option.
constexpr const char* kFlags[] = {kUninstall, kQuit, kShow, kWidget, kCrashMe};

QString name(const char* text) { return QString::fromLatin1(text); }

QString dashed(const char* option) { return QLatin1Char('-') + name(option); }

QString absolute(const QString& path, const QString& currentDir) {
    // Nothing to resolve: the receiver refuses it as a relative path.
    if (path.isEmpty())
        return path;
    // A path that is already absolute comes back unchanged. With currentDir "/home/u", "a.txt"
    // becomes "/home/u/a.txt"; ".." parts are kept as they are.
    return QDir(currentDir).absoluteFilePath(path);
}

QStringList absolute(const QStringList& paths, const QString& currentDir) {
    QStringList made;
    for (const QString& path : paths)
        made.append(absolute(path, currentDir));
    return made;
}

// True for an empty list. An empty string counts as relative, so a single one makes the answer
// false.
bool allAbsolute(const QStringList& paths) {
    for (const QString& path : paths)
        if (!QDir::isAbsolutePath(path))
            return false;
    return true;
}

KXCommandDecision nothing(const QString& why) { return {KXCommandStep::Nothing, {}, why}; }

}  // namespace

KXParsedCommandLine parseCommandLine(const QStringList& arguments) {
    KXParsedCommandLine result;
    if (arguments.isEmpty()) {
        result.error = QStringLiteral("an empty list");
        return result;
    }
    QCommandLineParser parser;
    // By default Qt would read "-move" as the four short options m, o, v and e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QString noDescription;
    parser.addOption(QCommandLineOption(name(kMove), noDescription, name(kFileName)));
    parser.addPositionalArgument(name(kFileNames), noDescription, name(kFileNamesSyntax));
    parser.addOption(QCommandLineOption(name(kShare), noDescription, name(kFileName)));
    for (const char* flag : kFlags)
        parser.addOption(QCommandLineOption(name(flag), noDescription));
    // parse() reports an unknown option or a missing value by returning false, where process()
    // would print the error and exit the program.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    result.parsed = true;
    // "-move a -move b c" gives the values {a, b} and leaves c as positional.
    result.moveValues = parser.values(name(kMove));
    result.shareValues = parser.values(name(kShare));
    result.positional = parser.positionalArguments();
    for (const char* flag : kFlags)
        if (parser.isSet(name(flag)))
            result.flags.append(name(flag));
    const std::pair<const char*, KXCommandOption> order[] = {
        {kCrashMe, KXCommandOption::CrashMe}, {kShow, KXCommandOption::Show},
        {kWidget, KXCommandOption::Widget},   {kMove, KXCommandOption::Move},
        {kShare, KXCommandOption::Share},     {kUninstall, KXCommandOption::Uninstall},
        {kQuit, KXCommandOption::Quit},
    };
    // The first row that is set wins, wherever it was typed: "-quit -show" selects Show, because
    // show stands before quit in the table.
    for (const auto& [option, value] : order) {
        if (parser.isSet(name(option))) {
            result.option = value;
            break;
        }
    }
    return result;
}

KXCommandDecision decideCommandLine(const QStringList& arguments, bool startNow, bool accountReady, bool debugBuild,
                                    const QString& currentDir) {
    const KXParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.parsed)
        return nothing(QStringLiteral("the arguments do not parse: ") + parsed.error);
    switch (parsed.option) {
        case KXCommandOption::None:
            return nothing(QStringLiteral("no option"));
        case KXCommandOption::CrashMe:
            // Any local process of the user can forward a list: it must never end the program
            // mid-write, nor may a user's build end itself on a typed option.
            if (debugBuild && startNow)
                return {KXCommandStep::Crash, {}, {}};
            return nothing(QStringLiteral("crashme is ignored ") +
                           (debugBuild ? QStringLiteral("in a forwarded list") : QStringLiteral("in this build")));
        case KXCommandOption::Show:
            return {accountReady ? KXCommandStep::OpenMainWindow : KXCommandStep::ShowLogin, {}, {}};
        case KXCommandOption::Widget:
            return {KXCommandStep::ToggleWidget, {}, {}};
        case KXCommandOption::Move:
        case KXCommandOption::Share: {
            // Checked before the paths are looked at, so without a ready account even a forwarded
            // list with relative paths leads to the login, and its paths are dropped.
            if (!accountReady)
                return {KXCommandStep::ShowLogin, {}, {}};
            // Move joins its option values with the positional names: "-move a b c" gives {a, b,
            // c}. Share leaves positional names out. Its value list has an entry here, since the
            // option is only selected when set, so the index passed to mid() is not negative.
            const bool move = parsed.option == KXCommandOption::Move;
            // "share" given twice: the last, as the parser's value() has it.
            QStringList paths = move ? parsed.moveValues + parsed.positional
                                     : parsed.shareValues.mid(parsed.shareValues.size() - 1);
            if (startNow)
                paths = absolute(paths, currentDir);
            else if (!allAbsolute(paths))
                return nothing(QStringLiteral("a forwarded list names a relative path: ") + paths.join(QLatin1Char(' ')));
            return {move ? KXCommandStep::CopyIntoSync : KXCommandStep::OpenShareDialog, paths, {}};
        }
        case KXCommandOption::Uninstall:
            // Forwarded by a start with "-uninstall", which waits for this instance to end.
            return {startNow ? KXCommandStep::AskUninstall : KXCommandStep::Quit, {}, {}};
        case KXCommandOption::Quit:
            return {KXCommandStep::Quit, {}, {}};
    }
    // Each enumerator returns inside the switch; this line answers a value outside the
    // enumeration.
    return nothing(QStringLiteral("no option"));
}

// Flags come first, then move, share and the file names. This reordering keeps the decision, which
// follows the precedence table and not the typed order. In "/d", "prog -move a b" becomes "prog
// -move /d/a -- /d/b".
QStringList withAbsolutePaths(const QStringList& arguments, const QString& currentDir) {
    const KXParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.parsed)
        return arguments;
    // front() has an entry to return: an empty list does not parse and has already gone back
    // above.
    QStringList made{arguments.front()};
    for (const QString& flag : parsed.flags)
        made.append(QLatin1Char('-') + flag);
    for (const QString& value : absolute(parsed.moveValues, currentDir))
        made << dashed(kMove) << value;
    for (const QString& value : absolute(parsed.shareValues, currentDir))
        made << dashed(kShare) << value;
    // Absolute names begin with "/", but an empty one stays empty: after the end of the options
    // nothing is read as one.
    if (!parsed.positional.isEmpty())
        made << name(kEndOfOptions) << absolute(parsed.positional, currentDir);
    return made;
}

}  // namespace kx::ui
