#pragma once

#include <cstddef>

namespace vornquist {

namespace member_count_detail {

// Stands for a value of any type in an aggregate's initialiser; never made, only named in checks.
struct AnyValue {
    template <typename T>
    operator T() const;
};

}  // namespace member_count_detail

// The number of members of the aggregate `Aggregate`: the most initialisers it takes. It holds for
// aggregates whose members are not themselves aggregates (brace elision would count their members), so
// that a list kept beside a struct can be checked against it at compile time.
template <typename Aggregate, typename... Values>
consteval std::size_t member_count() {
    if constexpr (requires { Aggregate{Values{}..., member_count_detail::AnyValue{}}; }) {
        return member_count<Aggregate, Values..., member_count_detail::AnyValue>();
    } else {
        return sizeof...(Values);
    }
}

}  // namespace vornquist
