// The bytes another process of the user writes to the single-instance guard's socket, as the first
// instance gathers them. The input is everything the sender writes; it is taken whole, in parts cut
// at points the input itself names, and (when short) one byte at a time. Invariants, however it
// arrives: the bytes held and the entries read stay within the caps; the answer is Waiting, Dropped
// with a reason, or one list of at least the entries the guard needs, whose bytes are exactly what
// a later start writes for that list and the beginning of the input; a later part never changes a
// final answer; and how the input was cut changes nothing but where a list followed by more bytes
// ends.
//
// A list that arrives whole is then read as the running instance reads a forwarded list: it never
// reaches the diagnostic crash, every path it acts on is absolute, and the form a start forwards a
// list in asks for the same as the list itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QStringList>

#include "fuzz/FuzzCheck.h"
#include "main/qt/KXCommandLine.h"
#include "main/qt/KXForwardedArguments.h"

namespace {

using brindle::fuzz::printable;
using kx::ui::KXForwardedGathering;
using kx::ui::writeForwardedArguments;
using State = KXForwardedGathering::State;

// Cut points read from the input's first bytes; each part is re-read whole by the gathering, so
// the number of parts bounds the work per input.
constexpr size_t kMaxCuts = 16;
// Inputs up to this size (bytes) also arrive one byte at a time.
constexpr size_t kMaxDripped = 512;

std::string show(const QByteArray& bytes) { return printable(std::string_view(bytes.constData(), bytes.size())); }

struct Outcome {
    State state = State::Waiting;
    QStringList arguments;
    QByteArray held;
};

void checkGathering(const KXForwardedGathering& gathering, const QByteArray& fed, const QByteArray& input,
                    const std::string& how) {
    const std::string shown = how + " " + show(input);
    FUZZ_CHECK(gathering.bytes().size() <= kx::ui::kMaxForwardedBytes, shown + ": holds more than a list may have");
    FUZZ_CHECK(input.startsWith(gathering.bytes()), shown + ": holds bytes that were not sent");
    switch (gathering.state()) {
        case State::Waiting:
            FUZZ_CHECK(gathering.bytes() == fed, shown + ": waits without holding what came");
            FUZZ_CHECK(gathering.arguments().isEmpty(), shown + ": a list before it was whole");
            break;
        case State::Dropped:
            FUZZ_CHECK(!gathering.dropped().isEmpty(), shown + ": dropped without a reason");
            FUZZ_CHECK(gathering.arguments().isEmpty(), shown + ": dropped, yet a list");
            break;
        case State::Received: {
            const QStringList& list = gathering.arguments();
            FUZZ_CHECK(list.size() >= kx::ui::kMinForwardedArguments, shown + ": a list without arguments");
            FUZZ_CHECK(list.size() <= kx::ui::kMaxForwardedArguments, shown + ": more entries than a list may have");
            const QByteArray again = writeForwardedArguments(list);
            FUZZ_CHECK(again == gathering.bytes(),
                       shown + ": the list writes back as " + show(again) + ", read from " + show(gathering.bytes()));
            break;
        }
    }
}

// Feeds the input in the parts that `ends` mark (each the end of one part, ascending, the last the
// input's size), checking after every part, and then the rest once more after a final answer.
Outcome feed(const QByteArray& input, const std::vector<int>& ends, const std::string& how) {
    KXForwardedGathering gathering;
    int begin = 0;
    for (int end : ends) {
        const State state = gathering.take(input.mid(begin, end - begin));
        begin = end;
        FUZZ_CHECK(state == gathering.state(), how + ": take() and state() disagree");
        checkGathering(gathering, input.left(end), input, how);
        if (state != State::Waiting)
            break;
    }
    Outcome outcome{gathering.state(), gathering.arguments(), gathering.bytes()};
    if (outcome.state != State::Waiting) {
        const QString why = gathering.dropped();
        gathering.take(input.mid(begin));
        gathering.take(input);
        FUZZ_CHECK(gathering.state() == outcome.state && gathering.arguments() == outcome.arguments &&
                       gathering.bytes() == outcome.held && gathering.dropped() == why,
                   how + " " + show(input) + ": a part after the final answer changed it");
    }
    return outcome;
}

std::vector<int> cutsFromInput(const QByteArray& input) {
    std::vector<int> ends;
    const auto size = static_cast<size_t>(input.size());
    for (size_t i = 0; i < kMaxCuts && i < size; ++i)
        ends.push_back(static_cast<int>(static_cast<unsigned char>(input[static_cast<int>(i)]) * size / 256));
    ends.push_back(input.size());
    std::sort(ends.begin(), ends.end());
    return ends;
}

std::vector<int> everyByte(const QByteArray& input) {
    std::vector<int> ends;
    for (int end = 0; end <= input.size(); ++end)
        ends.push_back(end);
    return ends;
}

void checkSameAsWhole(const Outcome& whole, const Outcome& parted, const QByteArray& input, const std::string& how) {
    const std::string shown = how + " " + show(input);
    switch (whole.state) {
        case State::Received:
            // No beginning of a list is a list of its own.
            FUZZ_CHECK(parted.state == State::Received && parted.arguments == whole.arguments,
                       shown + ": a whole list was not read when it came in parts");
            break;
        case State::Waiting:
            FUZZ_CHECK(parted.state == State::Waiting, shown + ": the beginning of a list was not waited on");
            break;
        case State::Dropped:
            // Only a list followed by more bytes is read when its parts end with the list.
            FUZZ_CHECK(parted.state == State::Dropped ||
                           (parted.state == State::Received && parted.held.size() < input.size()),
                       shown + ": bytes dropped whole were taken when they came in parts");
            break;
    }
}

std::string describe(const kx::ui::KXCommandDecision& decision) {
    return std::to_string(static_cast<int>(decision.step)) + " " +
           decision.paths.join(QLatin1Char('|')).toStdString();
}

void checkCommandLine(const QStringList& list, const QByteArray& input) {
    using kx::ui::KXCommandStep;
    const QString here = QStringLiteral("/running/instance");
    for (const bool debug : {true, false}) {
        const kx::ui::KXCommandDecision forwarded = kx::ui::decideCommandLine(list, false, true, debug, here);
        FUZZ_CHECK(forwarded.step != KXCommandStep::Crash, show(input) + ": a forwarded list crashes the program");
        FUZZ_CHECK(forwarded.step != KXCommandStep::AskUninstall, show(input) + ": a forwarded list asks to uninstall");
        for (const QString& path : forwarded.paths)
            FUZZ_CHECK(path.startsWith(QLatin1Char('/')), show(input) + ": a forwarded list acts on a relative path");
        if (forwarded.step == KXCommandStep::CopyIntoSync || forwarded.step == KXCommandStep::OpenShareDialog)
            FUZZ_CHECK(!forwarded.paths.isEmpty(), show(input) + ": a copy or a share without a path");
    }
    const QString start = QStringLiteral("/later/start");
    const QStringList sent = kx::ui::withAbsolutePaths(list, start);
    const std::string asked = describe(kx::ui::decideCommandLine(list, true, true, true, start));
    const std::string got = describe(kx::ui::decideCommandLine(sent, true, true, true, here));
    FUZZ_CHECK(asked == got, show(input) + ": forwarded as " + sent.join(QLatin1Char(' ')).toStdString() +
                                 " it asks for " + got + " instead of " + asked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(std::min<size_t>(size, INT32_MAX)));

    // The reader alone: whatever it answers, a list it reads is exactly these bytes.
    QStringList read;
    QString why;
    switch (kx::ui::readForwardedArguments(input, read, &why)) {
        case kx::ui::KXForwardedRead::Complete:
            FUZZ_CHECK(input.size() <= kx::ui::kMaxForwardedBytes, show(input) + ": read past the byte cap");
            FUZZ_CHECK(read.size() <= kx::ui::kMaxForwardedArguments, show(input) + ": read past the entry cap");
            FUZZ_CHECK(writeForwardedArguments(read) == input,
                       show(input) + ": the list writes back as " + show(writeForwardedArguments(read)));
            break;
        case kx::ui::KXForwardedRead::Incomplete:
            FUZZ_CHECK(read.isEmpty(), show(input) + ": a list before it was whole");
            break;
        case kx::ui::KXForwardedRead::Invalid:
            FUZZ_CHECK(read.isEmpty() && !why.isEmpty(), show(input) + ": refused without a reason, or with a list");
            break;
    }

    const Outcome whole = feed(input, {input.size()}, "whole");
    if (whole.state == State::Received)
        checkCommandLine(whole.arguments, input);
    checkSameAsWhole(whole, feed(input, cutsFromInput(input), "in parts"), input, "in parts");
    if (size <= kMaxDripped)
        checkSameAsWhole(whole, feed(input, everyByte(input), "byte by byte"), input, "byte by byte");
    return 0;
}
