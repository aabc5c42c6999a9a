/*
 * Turns the open Qt Quick windows into one JSON text on a repeating timer and saves it when it
 * differs from the last one saved. report() walks the top-level windows, addItems() descends
 * through the item tree of each, and hidesText() decides whether an item's text or only its length
 * goes in. An unchanged interface costs a walk at each tick but no write.
 */
#include "main/qt/internal/KXWindowReportForTesting.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QTimer>
#include <QVariant>

#include "corelib/RVLog.h"

namespace kx::ui::internal {

namespace {

// Often enough that a test waiting for a page sees it soon, seldom enough to cost nothing.
constexpr int kReportIntervalMs = 100;
// TextInput.Password and TextInput.PasswordEchoOnEdit.
constexpr int kEchoPassword = 2;
constexpr int kEchoPasswordOnEdit = 3;

// Either sign is enough. A property the item does not have reads as an invalid QVariant, whose
// toBool() is false, so an item with neither property is reported with its text.
bool hidesText(const QQuickItem* item) {
    if (item->property("isPassword").toBool())
        return true;
    const QVariant echo = item->property("echoMode");
    return echo.isValid() && (echo.toInt() == kEchoPassword || echo.toInt() == kEchoPasswordOnEdit);
}

// Each named item with the names of its named ancestors before its own ("serverField/field"), as
// one window may hold several items of the same name.
void addItems(const QQuickItem* parent, const std::string& above, nlohmann::json& items) {
    for (const QQuickItem* item : parent->childItems()) {
        std::string path = above;
        if (!item->objectName().isEmpty()) {
            // With "serverField" above, the name "field" gives "serverField/field"; with nothing
            // above, the path is the bare name. An unnamed item passes the path it was given on to
            // its children unchanged.
            path += (path.empty() ? "" : "/") + item->objectName().toStdString();
            // The item's own rectangle in the window's scene, so the offsets and scaling of its
            // ancestors are already counted in.
            const QRectF place = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            nlohmann::json entry = {{"name", item->objectName().toStdString()},
                                    {"path", path},
                                    {"x", place.x()},
                                    {"y", place.y()},
                                    {"width", place.width()},
                                    {"height", place.height()},
                                    {"visible", item->isVisible()},
                                    {"enabled", item->isEnabled()},
                                    {"focus", item->hasActiveFocus()}};
            const QVariant text = item->property("text");
            if (text.isValid()) {
                if (hidesText(item))
                    entry["textLength"] = text.toString().size();
                else
                    entry["text"] = text.toString().toStdString();
            }
            const QVariant checked = item->property("checked");
            if (checked.isValid())
                entry["checked"] = checked.toBool();
            // A page stack in its transition takes no clicks.
            const QVariant busy = item->property("busy");
            if (busy.isValid())
                entry["busy"] = busy.toBool();
            items.push_back(std::move(entry));
        }
        // Unnamed items are descended into as well, since named ones may lie below them. The list
        // stays flat: a named parent comes before its children.
        addItems(item, path, items);
    }
}

std::string report() {
    nlohmann::json windows = nlohmann::json::array();
    for (QWindow* shown : QGuiApplication::topLevelWindows()) {
        auto* window = qobject_cast<QQuickWindow*>(shown);
        // Top-level windows that are not Qt Quick windows have no item tree to report.
        if (window == nullptr)
            continue;
        nlohmann::json items = nlohmann::json::array();
        addItems(window->contentItem(), std::string(), items);
        std::string focus;
        // Climbs from the focused item and puts each name in front: first "field", then
        // "serverField/field". The text stays empty when nothing has the focus or no item on the
        // way up has a name.
        for (const QQuickItem* item = window->activeFocusItem(); item != nullptr; item = item->parentItem())
            if (!item->objectName().isEmpty())
                focus = item->objectName().toStdString() + (focus.empty() ? "" : "/") + focus;
        // Only a window that has its X window has an id a test can send events to.
        windows.push_back({{"name", window->objectName().toStdString()},
                           {"title", window->title().toStdString()},
                           {"id", window->handle() != nullptr ? static_cast<uint64_t>(window->winId()) : 0},
                           {"visible", window->isVisible()},
                           {"exposed", window->isExposed()},
                           {"active", window->isActive()},
                           {"focus", focus},
                           {"x", window->x()},
                           {"y", window->y()},
                           {"width", window->width()},
                           {"height", window->height()},
                           {"items", std::move(items)}});
    }
    return nlohmann::json{{"windows", std::move(windows)}}.dump();
}

}  // namespace

void startWindowReportForTesting(QObject* parent) {
    // Static, so the timer's lambda below can use it without capturing it. An empty value counts
    // as unset.
    static const char* const path = std::getenv("BRINDLE_WINDOW_REPORT_FOR_TESTING");
    if (path == nullptr || *path == '\0')
        return;
    auto* timer = new QTimer(parent);
    // Owned by the lambda from here on. It starts empty, and a report never is, so the first tick
    // tries to write.
    auto last = std::make_shared<std::string>();
    QObject::connect(timer, &QTimer::timeout, timer, [last] {
        std::string now = report();
        if (now == *last)
            return;
        // The text goes to a temporary file that commit() renames over the target, so a reader
        // finds the old report or the new one and no half of either.
        QSaveFile file(QString::fromLocal8Bit(path));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(now.data(), static_cast<qint64>(now.size())) != static_cast<qint64>(now.size()) ||
            !file.commit()) {
            RV_LOG_ERROR("Cannot write the window report {0}: {1}\n", path, file.errorString().toStdString());
            // The last text stays as it was, so the next tick sees a difference and tries again.
            return;
        }
        *last = std::move(now);
    });
    timer->start(kReportIntervalMs);
}

}  // namespace kx::ui::internal
