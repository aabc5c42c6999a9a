// The process entry: one application object after another while a run asks for a restart.
#include <cstdio>

#include "main/src/AppDelegate.h"

int main(int argc, char** argv) {
    // The log goes to standard output; line by line, so a reader (a journal, a pipe) sees each line
    // when it is written and none is lost in a buffer when the process is ended.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return AppDelegate::processEntry(argc, argv);
}
