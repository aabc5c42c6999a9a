// An X server of the test's own: Xvfb picks a free display and names it, and ends with the object
// (by its own pid, as every ChildProcess).
#pragma once

#include <chrono>
#include <string>

#include "tests/support/ChildProcess.h"

namespace brindle::test {

class VirtualScreen {
public:
    VirtualScreen(int width, int height)
        : xvfb({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                std::to_string(width) + "x" + std::to_string(height) + "x24"}) {
        if (xvfb.started())
            number = xvfb.readLine(std::chrono::seconds(60));
    }

    // Empty while the server runs; else what went wrong.
    std::string failure() const {
        if (!xvfb.started())
            return "Xvfb is not installed";
        return number.empty() ? "Xvfb named no display" : std::string();
    }
    // ":N", for DISPLAY and XOpenDisplay; empty when the server did not start.
    std::string display() const { return number.empty() ? std::string() : ":" + number; }

private:
    ChildProcess xvfb;
    std::string number;
};

}  // namespace brindle::test
