#include "main/qt/KXUIConflictSolver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "corelib/RVLog.h"

namespace kx::ui {

KXUIConflictSolver::KXUIConflictSolver() {
    connect(this, &KXUIConflictSolver::showSolverBlock, this, &KXUIConflictSolver::onShowSolver,
            Qt::BlockingQueuedConnection);
}

KXUIConflictSolver::~KXUIConflictSolver() = default;

void KXUIConflictSolver::closeQuestion() {
    closing = true;
    if (QThread::currentThread() == thread()) {
        closeOpenBox();
        return;
    }
    // The box lives in the GUI thread, inside the nested loop of the open question if there is one.
    QMetaObject::invokeMethod(this, &KXUIConflictSolver::closeOpenBox, Qt::QueuedConnection);
}

void KXUIConflictSolver::closeOpenBox() {
    if (box) {
        RV_LOG_INFO("The open conflict question closes: the program ends\n");
        box->done(QDialog::Rejected);
    }
}

void KXUIConflictSolver::onShowSolver() {
    if (closing) {
        RV_LOG_INFO("The conflict question is not asked: the program ends\n");
        result = false;
        emit cancel();
        return;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        // Nothing can be asked: the runtime's solutions stay as they are.
        RV_LOG_ERROR("Cannot ask the conflict question without widgets\n");
        return;
    }
    QString list;
    for (const auto& entry : items)
        list += QString::fromStdString(entry.first) + QLatin1Char('\n');
    const QString deleteText = tr("Yes - Delete from server.");
    const QString downloadText = tr("No - Download from server.");
    const QString quitText = tr("Quit Kestrix Brindle");
    const QString message =
        tr("You are going to delete root directories (%n) from server.\n\n%1\nAre you sure?", nullptr,
           static_cast<int>(items.size()))
            .arg(list);

    QMessageBox question(QMessageBox::Question, tr("Synchronize directory error"), message, QMessageBox::NoButton);
    QAbstractButton* quitButton = question.addButton(quitText, QMessageBox::ActionRole);
    QPushButton* downloadButton = question.addButton(downloadText, QMessageBox::ActionRole);
    QAbstractButton* deleteButton = question.addButton(deleteText, QMessageBox::ActionRole);
    question.setDefaultButton(downloadButton);
    // No escape button: only a button, or the end of the program, closes the question.
    question.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
    box = &question;
    question.exec();
    box = nullptr;

    QAbstractButton* clicked = question.clickedButton();
    // A question closed by the program's end counts as "Quit"; a button the user clicked stands.
    if (clicked == quitButton || (clicked == nullptr && closing)) {
        emit cancel();
        result = false;
        return;
    }
    const int32_t solution =
        clicked == downloadButton ? kDownloadFromServer : clicked == deleteButton ? kDeleteFromServer : 0;
    if (solution == 0)
        return;
    for (auto& entry : items)
        entry.second.solution = solution;
    emit solved();
    result = true;
}

}  // namespace kx::ui
