// Test-only: the program tests drive the running program's windows from outside its process, as a
// person does, through the X server. To know where to click they need the places of the windows'
// named items, which only the program knows. When BRINDLE_WINDOW_REPORT_FOR_TESTING names a file
// (read once per process), the GUI thread rewrites that file atomically with the program's Qt Quick
// windows and their named items whenever they change; unset (always, outside those tests) nothing
// is started. A password field's text is never written, only its length.
#pragma once

class QObject;

namespace kx::ui::internal {

// Starts the report on the calling (GUI) thread when the variable is set; `parent` owns its timer.
void startWindowReportForTesting(QObject* parent);

}  // namespace kx::ui::internal
