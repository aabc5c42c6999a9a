// A value of any copyable type behind a type-erased holder; the settings model keeps every entry
// (a 64-bit integer, a flag or a text) in one. Copies share nothing. Read back with RVRefAnyCast,
// which checks the exact type and never converts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "corelib/RVException.h"

namespace rv {

namespace internal {

template <class T>
std::string anyToString(const T& value) {
    if constexpr (std::is_same_v<T, bool>)
        return value ? "1" : "0";
    else if constexpr (std::is_same_v<T, std::string>)
        return value;
    else if constexpr (fmt::is_formattable<T>::value)
        return fmt::format("{}", value);
    else
        return std::string();
}

}  // namespace internal

class RVAny {
public:
    class ValueHolder {
    public:
        virtual ~ValueHolder() = default;
        virtual const std::type_info& type() const noexcept = 0;
        virtual std::unique_ptr<ValueHolder> clone() const = 0;
        virtual std::string toString() const = 0;
    };

    template <class T>
    class Holder final : public ValueHolder {
    public:
        explicit Holder(const T& value) : held(value) {}
        const std::type_info& type() const noexcept override { return typeid(T); }
        std::unique_ptr<ValueHolder> clone() const override { return std::make_unique<Holder>(held); }
        std::string toString() const override { return internal::anyToString(held); }

        const T held;
    };

    RVAny() noexcept = default;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, RVAny>>>
    RVAny(const T& value) : content(makeHolder(value)) {}

    RVAny(const RVAny& other) : content(other.content ? other.content->clone() : nullptr) {}
    RVAny(RVAny&&) noexcept = default;

    // The new holder is made before the old one goes: a failure leaves the old value in place.
    RVAny& operator=(const RVAny& other) {
        if (this != &other)
            content = other.content ? other.content->clone() : nullptr;
        return *this;
    }
    RVAny& operator=(RVAny&&) noexcept = default;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, RVAny>>>
    RVAny& operator=(const T& value) {
        content = makeHolder(value);
        return *this;
    }

    bool empty() const noexcept { return !content; }
    const std::type_info& type() const noexcept { return content ? content->type() : typeid(void); }
    std::string toString() const { return content ? content->toString() : std::string(); }

private:
    template <class T>
    friend const T& RVRefAnyCast(const RVAny& any);

    // A literal text is kept as a std::string, the type every reader of a text asks for.
    template <class T>
    static std::unique_ptr<ValueHolder> makeHolder(const T& value) {
        if constexpr (std::is_convertible_v<const T&, const char*>)
            return std::make_unique<Holder<std::string>>(std::string(value));
        else
            return std::make_unique<Holder<T>>(value);
    }

    std::unique_ptr<ValueHolder> content;
};

template <class T>
const T& RVRefAnyCast(const RVAny& any) {
    if (any.type() != typeid(T))
        throw RVBadCastException("RVRefAnyCast: Failed to convert between const RVAny types", 0);
    return static_cast<const RVAny::Holder<T>&>(*any.content).held;
}

}  // namespace rv
