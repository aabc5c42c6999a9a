// The program's command line: what one argument list (program first) asks of the running instance,
// and the form in which a later start hands its list over. A list acts through one option, the
// first set in the order crashme, show, widget, move, share, uninstall, quit; single-dash words are
// long options, and a word that is no option or a missing value makes the whole list do nothing.
//
// A forwarded list comes from another process of the user and is outside input: its paths must
// already be absolute (the start that sent it resolved them against its own folder, which the
// running instance does not know), and it never reaches the diagnostic crash. QtCore only, so that
// the fuzz build reads forwarded lists with it; plain functions, any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace kx::ui {

enum class KXCommandOption { None, CrashMe, Show, Widget, Move, Share, Uninstall, Quit };

struct KXParsedCommandLine {
    bool parsed = false;
    QString error;  // the parser's text when not parsed
    KXCommandOption option = KXCommandOption::None;
    QStringList moveValues;   // every value of "move", in order
    QStringList shareValues;  // every value of "share", in order
    QStringList positional;   // the file names after the options
    QStringList flags;        // the options without a value that are set, by name
};

KXParsedCommandLine parseCommandLine(const QStringList& arguments);

// What the running instance does with a list.
enum class KXCommandStep {
    Nothing,         // see `why`
    Crash,           // the diagnostic abort: a debug build's own arguments only
    OpenMainWindow,
    ShowLogin,       // the account is not ready for what was asked
    ToggleWidget,
    CopyIntoSync,    // `paths` into the server's default folder
    OpenShareDialog, // for paths[0]
    AskUninstall,
    Quit,
};

struct KXCommandDecision {
    KXCommandStep step = KXCommandStep::Nothing;
    QStringList paths;  // absolute
    QString why;        // for the log when nothing is done
};

// `startNow`: the list is this process's own (relative paths are resolved against `currentDir`);
// otherwise it was forwarded, and a relative path makes it do nothing. `accountReady`: the settings
// state is 0. `debugBuild`: the program was built without NDEBUG.
KXCommandDecision decideCommandLine(const QStringList& arguments, bool startNow, bool accountReady, bool debugBuild,
                                    const QString& currentDir);

// The list a start forwards: the values of "move" and "share" and the file names made absolute
// against `currentDir`, in a form that parses to the same options. A list that does not parse goes
// unchanged: the running instance ignores it the same way.
QStringList withAbsolutePaths(const QStringList& arguments, const QString& currentDir);

}  // namespace kx::ui
