// What the user is told about the sync-state databases at start, in words of the user interface
// (context "rv"): the notice that damaged ones were kept aside and the state rebuilt, and the
// message of a refusal to start. Texts only; AppDelegate shows them. Any thread.
#pragma once

#include <vector>

#include <QString>

#include "core/src/KXContextInstance.h"
#include "core/src/common/KXSyncStateException.h"

namespace kx::ui {

struct KXStartRefusal {
    QString title;
    QString message;
    QString button;
};

// One notice naming every kept file; empty when nothing was set aside.
QString setAsideNotice(const std::vector<KXSetAsideDatabase>& setAside);

KXStartRefusal startRefusal(const KXSyncStateException& refusal);

}  // namespace kx::ui
