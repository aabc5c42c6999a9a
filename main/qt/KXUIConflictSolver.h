// Asks the user, in the GUI thread, how to settle the conflicts a runtime thread raised while that
// thread waits: root folders deleted locally are deleted on the server too (solution 2) or
// downloaded again (solution 3). The bridge fills `items`, resets `result`, emits showSolverBlock()
// from the runtime thread (reaching onShowSolver through a blocking queued connection) and reads
// both back once the emission returns; the slot is the only other code that touches them.
//
// The constructor makes that connection, in the thread the solver lives in: the GUI thread.
//
// The question has no escape button, so a quit would wait forever for a runtime thread that waits
// for the box: closeQuestion() (any thread) closes an open question as "Quit" would, and answers
// every later one the same way without showing it. It is for the end of a run and is never undone.
#pragma once

#include <atomic>

#include <QObject>
#include <QPointer>

#include "core/src/KXConflictSolutionItem.h"

class QMessageBox;

namespace kx::ui {

class KXUIConflictSolver : public QObject {
    Q_OBJECT

public:
    // The solutions the answers write.
    static constexpr int32_t kDeleteFromServer = 2;
    static constexpr int32_t kDownloadFromServer = 3;

    KXUIConflictSolver();
    ~KXUIConflictSolver() override;

    // Closes the open question with the answer false; later questions get it without being shown.
    void closeQuestion();
    bool isClosing() const { return closing; }

    // Written by the bridge before the question, read after it; the slot writes them in between.
    KXConflictTable items;
    bool result = false;

signals:
    void showSolverBlock();
    void solved();
    void cancel();

private slots:
    void onShowSolver();

private:
    void closeOpenBox();

    std::atomic<bool> closing{false};
    QPointer<QMessageBox> box;  // GUI thread; set while the question is open
};

}  // namespace kx::ui
