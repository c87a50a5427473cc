// Fallible steps: a value or the final error text shown to the user.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velmora {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace velmora

#define VELMORA_CAT_(a, b) a##b
#define VELMORA_CAT(a, b) VELMORA_CAT_(a, b)

// Evaluates a Result-returning expression; on failure returns its error from the
// enclosing function, otherwise binds the value to `decl`.
// NOLINTBEGIN(bugprone-macro-parentheses): `decl` is a declaration, which parentheses would break
#define VTRY(decl, expr)                                                                      \
    auto VELMORA_CAT(vtry_, __LINE__) = (expr);                                               \
    if (!VELMORA_CAT(vtry_, __LINE__))                                                        \
        return std::unexpected<std::string>(std::move(VELMORA_CAT(vtry_, __LINE__).error())); \
    decl = std::move(*VELMORA_CAT(vtry_, __LINE__))
// NOLINTEND(bugprone-macro-parentheses)

// Same for a Status-returning expression with no value.
#define VCHECK(expr)                                                                                 \
    do {                                                                                             \
        auto vcheck_result_ = (expr);                                                                \
        if (!vcheck_result_) return std::unexpected<std::string>(std::move(vcheck_result_.error())); \
    } while (0)
