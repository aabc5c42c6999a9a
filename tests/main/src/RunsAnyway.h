// The tests that run the application object in-process run it from the build tree, where it asks
// whether to run although it is not installed. While one of these lives, the hub answers that
// question as a user who runs anyway and leaves every other question unanswered (as a user who
// closes it), instead of showing dialogs that no one would click.
#pragma once

#include "main/qt/KXUIMain.h"

namespace brindle::test {

class RunsAnyway {
public:
    RunsAnyway() {
        KXUIMain::setQuestionAnswerForTesting([](const KXUIMain::Question& question) {
            return question.title == kNotInstalledTitle ? KXUIMain::kSecondButton : KXUIMain::kNotShown;
        });
    }
    ~RunsAnyway() { KXUIMain::setQuestionAnswerForTesting(nullptr); }
    RunsAnyway(const RunsAnyway&) = delete;
    RunsAnyway& operator=(const RunsAnyway&) = delete;

private:
    static constexpr char kNotInstalledTitle[] = "Warning";
};

}  // namespace brindle::test
