// Several Qt Test classes in one binary: each file registers its class with BRINDLE_QT_TEST, and
// tst_main runs them all in one application, failing when any fails.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace brindle::test {

using QtTestFactory = std::function<std::unique_ptr<QObject>()>;

inline std::vector<QtTestFactory>& qtTests() {
    static std::vector<QtTestFactory> tests;
    return tests;
}

struct QtTestRegistration {
    explicit QtTestRegistration(QtTestFactory factory) { qtTests().push_back(std::move(factory)); }
};

}  // namespace brindle::test

#define BRINDLE_QT_TEST(Class)                                                               \
    static const brindle::test::QtTestRegistration registration##Class(                      \
        [] { return std::unique_ptr<QObject>(std::make_unique<Class>().release()); });
