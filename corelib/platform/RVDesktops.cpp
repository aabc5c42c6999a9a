/*
 * Finds the desktop's file manager, uses it to show an item, and describes the running system.
 * Detection goes from the xdg-mime answer for folders to a desktop entry and on to its Name and
 * Exec values; openItemInFolder turns Exec into a command through RVDesktopEntry and starts it
 * detached. What is detected is held in one process-wide Detected object, accessed under
 * detectedMutex, filled on first use and kept until forgetDetected. The installation check stands
 * apart and compares the executable's path with the build's prefix.
 */
#include "corelib/platform/RVDesktops.h"

#include <INIReader.h>
#include <glob.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVFile.h"
#include "corelib/platform/RVDesktopEntry.h"
#include "corelib/platform/internal/RVProcess.h"

namespace rv::platform::desktops {

namespace {

using internal::runForOutput;

// Set by the build to the prefix it installs into.
constexpr char kInstallPrefix[] = BRINDLE_INSTALL_PREFIX;
// Paths are built by plain concatenation, so the directory texts here end with a slash and the
// relative ones do not start with one.
constexpr char kApplicationsFolder[] = "applications/";
constexpr char kDesktopSuffix[] = ".desktop";
constexpr char kLastResortApplications[] = "/usr/share/applications/";
constexpr char kDefaultDataHome[] = ".local/share/";
constexpr char kDefaultDataDirs[] = "/usr/local/share/:/usr/share/";
constexpr char kEntrySection[] = "Desktop Entry";
constexpr char kSelectOption[] = "--select";
constexpr char kNoSelectFileManager[] = "pantheon-files";
constexpr char kReleaseFiles[] = "/etc/*release";

// An empty optional means "not looked up yet"; an empty string means the lookup ran and found
// nothing, and it is not repeated.
struct Detected {
    std::optional<std::string> fileManagerName;
    std::optional<std::string> fileManagerExec;
    std::optional<std::string> systemDescription;
};

// Not recursive: code that runs during detection must not call a method that takes this mutex,
// such as fileManagerName.
std::mutex& detectedMutex() {
    static std::mutex mutex;
    return mutex;
}

Detected& detected() {  // guarded by detectedMutex()
    static Detected values;
    return values;
}

// Without a line break find returns npos, and substr then yields the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    RVString::split(text, "\n", [&](const std::string& line) {
        if (!line.empty())
            out.push_back(line);
    });
    return out;
}

// Absolute directories only, as the XDG rules ask; each as a directory path text.
void addDataDir(std::vector<std::string>& dirs, const std::string& text) {
    if (text.empty() || text[0] != '/')
        return;
    fs::RVPath dir(text);
    // findDesktopEntry appends "applications/" directly to this text, so it has to be in directory
    // form.
    dir.makeDirectory();
    dirs.push_back(dir.toString(fs::RVPath::STYLE_UNIX));
}

// The user's own data directory comes first, and findDesktopEntry checks the places in this order,
// so a user's entry wins over a system one there.
std::vector<std::string> dataDirectories() {
    std::vector<std::string> dirs;
    const std::string dataHome = RVDesktops::env("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is treated like an unset one, and the default below the home
    // directory takes its place.
    if (!dataHome.empty() && dataHome[0] == '/')
        addDataDir(dirs, dataHome);
    else
        addDataDir(dirs, fs::RVPath::home().toString(fs::RVPath::STYLE_UNIX) + kDefaultDataHome);
    std::string dataDirs = RVDesktops::env("XDG_DATA_DIRS");
    if (dataDirs.empty())
        dataDirs = kDefaultDataDirs;
    RVString::split(dataDirs, ":", [&](const std::string& dir) { addDataDir(dirs, dir); });
    return dirs;
}

void detectFileManager(Detected& values) {
    // Both values are set before anything can fail: the callers dereference the optionals after
    // this returns, whichever return was taken. The caller holds detectedMutex, so other threads
    // wait while the helper programs run.
    values.fileManagerName = std::string();
    values.fileManagerExec = std::string();
    // If xdg-mime prints nothing, the id is empty, findDesktopEntry refuses it, and both values
    // stay empty.
    const std::string id =
        firstLine(runForOutput({"xdg-mime", "query", "default", "inode/directory"}).output);
    const std::string entry = RVDesktops::findDesktopEntry(id);
    if (entry.empty()) {
        RV_LOG_INFO("No desktop entry found for the file manager {0}\n", id);
        return;
    }
    INIReader reader(entry);
    if (reader.ParseError() != 0) {
        RV_LOG_INFO("Cannot read the desktop entry {0}\n", entry);
        return;
    }
    values.fileManagerName = reader.Get(kEntrySection, "Name", "");
    values.fileManagerExec = reader.Get(kEntrySection, "Exec", "");
}

std::string firstReleaseLine() {
    glob_t found{};
    std::string line;
    if (glob(kReleaseFiles, 0, nullptr, &found) == 0) {
        // Goes on to the next match while the first line read so far is empty, so an unreadable or
        // blank file does not end the search.
        for (size_t i = 0; i < found.gl_pathc && line.empty(); ++i) {
            std::ifstream file(found.gl_pathv[i]);
            std::getline(file, line);
        }
    }
    globfree(&found);
    return line;
}

std::string detectSystemDescription() {
    // Three sources in order of preference: lsb_release, then a release file, then uname. The
    // later ones are tried only when those before gave an empty line.
    std::string text = firstLine(runForOutput({"lsb_release", "-ds"}).output);
    if (text.empty())
        text = firstReleaseLine();
    if (text.empty())
        text = firstLine(runForOutput({"uname", "-om"}).output);
    return text;
}

}  // namespace

std::string RVDesktops::env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // An unset variable has to be told apart here, since a std::string must not be built from
    // null; callers see unset and empty alike.
    return value != nullptr ? std::string(value) : std::string();
}

bool RVDesktops::isInstalled() { return isInstalledPath(fs::RVPath::imageFile(), installPrefix()); }

bool RVDesktops::isInstalledPath(const fs::RVPath& executable, const fs::RVPath& prefix) {
    if (!executable.isAbsolute() || !prefix.isAbsolute())
        return false;
    fs::RVPath folder(prefix);
    // The directory form matters for the prefix test: below "/opt/app/" there is no
    // "/opt/app2/run", though the bare "/opt/app" would match it.
    folder.makeDirectory();
    const std::string below = folder.toString(fs::RVPath::STYLE_UNIX);
    const std::string path = executable.toString(fs::RVPath::STYLE_UNIX);
    // The length test leaves out the prefix folder itself; only something below it counts.
    return path.size() > below.size() && RVString::startsWith(path, below);
}

fs::RVPath RVDesktops::installPrefix() {
    // /proc/self/exe names the executable with its links resolved; the prefix is compared alike.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(kInstallPrefix, error);
    // If the links cannot be resolved, the prefix is used as the build gave it.
    return fs::RVPath(error ? std::string(kInstallPrefix) : resolved.string());
}

std::string RVDesktops::findDesktopEntry(const std::string& id) {
    // The id becomes part of a path, so it has to be a safe file name with something before the
    // suffix. sizeof counts the closing zero, hence the - 1: for "nemo.desktop" the 8 characters
    // from position 4 are compared, while ".desktop" alone is refused.
    if (!fs::RVPath::isSafeName(id) || id.size() <= sizeof kDesktopSuffix - 1 ||
        id.compare(id.size() - (sizeof kDesktopSuffix - 1), std::string::npos, kDesktopSuffix) != 0)
        return std::string();
    std::vector<std::string> allowed;
    for (const std::string& dir : dataDirectories())
        allowed.push_back(dir + kApplicationsFolder + id);

    // locate matches anywhere on the disk, the sync folder included: take only an allowed place.
    for (const std::string& line : lines(runForOutput({"locate", id}).output)) {
        for (const std::string& candidate : allowed) {
            if (line == candidate)
                return candidate;
        }
    }
    // Reached when locate is absent, fails or names none of the allowed places; the same places
    // are then looked at on the disk.
    for (const std::string& candidate : allowed) {
        if (fs::RVFile(candidate).isFile() && fs::RVFile(candidate).exists())
            return candidate;
    }
    // Tried even when XDG_DATA_DIRS is set and leaves this directory out.
    const std::string lastResort = std::string(kLastResortApplications) + id;
    return fs::RVFile(lastResort).exists() ? lastResort : std::string();
}

std::string RVDesktops::fileManagerName() {
    std::lock_guard<std::mutex> lock(detectedMutex());
    Detected& values = detected();
    if (!values.fileManagerName)
        detectFileManager(values);
    return *values.fileManagerName;
}

bool RVDesktops::openItemInFolder(const fs::RVPath& item) {
    if (!item.isAbsolute()) {
        // A relative text could be taken for an option of the file manager.
        RV_LOG_ERROR("Not shown in the file manager, the path is not absolute: {0}\n", item.toString());
        return false;
    }
    std::string exec;
    {
        std::lock_guard<std::mutex> lock(detectedMutex());
        Detected& values = detected();
        if (!values.fileManagerExec)
            detectFileManager(values);
        // Copied so that the lock is released before the command line is built and the process
        // started.
        exec = *values.fileManagerExec;
    }
    if (exec.empty())
        return false;
    // With an empty option expandFieldCodes passes the item alone, for the file manager whose
    // command line begins with this name.
    const std::string option = RVString::startsWith(exec, kNoSelectFileManager) ? "" : kSelectOption;
    const std::optional<std::vector<std::string>> arguments = RVDesktopEntry::splitExec(exec);
    // A value made only of blanks splits into no arguments, which leaves no program to start.
    if (!arguments || arguments->empty()) {
        RV_LOG_ERROR("Cannot read the file manager's command line: {0}\n", exec);
        return false;
    }
    // For "nautilus --new-window %U" and /home/a/b.txt the command is nautilus, --new-window,
    // --select, /home/a/b.txt, each an argument of its own.
    const std::vector<std::string> command = RVDesktopEntry::expandFieldCodes(
        *arguments, option, item.toString(fs::RVPath::STYLE_NATIVE));
    return internal::startDetached(command);
}

int RVDesktops::getWindowManagerType(std::string& name) {
    const std::string desktop = env("XDG_CURRENT_DESKTOP");
    {
        std::lock_guard<std::mutex> lock(detectedMutex());
        Detected& values = detected();
        // Only the description is cached; the desktop's name is read from the environment on each
        // call and added to the caller's copy, so the cached text never collects suffixes.
        if (!values.systemDescription)
            values.systemDescription = detectSystemDescription();
        name = *values.systemDescription;
    }
    if (!desktop.empty())
        name += " (" + desktop + ")";
    if (desktop == "KDE")
        return kKde;
    if (desktop == "GNOME")
        return kGnome;
    if (desktop == "XFCE")
        return kXfce;
    if (desktop == "Unity")
        return kUnity;
    return kUnknownDesktop;
}

bool RVDesktops::showContextMenuForPathsAt(const std::vector<fs::RVPath>&, uint64_t, int, int) { return false; }

bool RVDesktops::setFolderIcon(const fs::RVPath&) { return true; }

void RVDesktops::forgetDetected() {
    std::lock_guard<std::mutex> lock(detectedMutex());
    // Puts every optional back to "not looked up yet", so the next call that needs a value detects
    // it afresh.
    detected() = Detected();
}

}  // namespace rv::platform::desktops
