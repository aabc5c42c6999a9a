// The compiled-in QML resources (qml/qml.qrc: components and images; the fonts). They live in the
// shell's static library, where nothing else refers to them: whoever loads QML calls this first so
// the linker keeps them. Any thread, any number of times.
#pragma once

namespace kx::ui {

void initResources();

}  // namespace kx::ui
