#pragma once

// One visitor from several lambdas, for std::visit over a variant.
namespace parlow {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace parlow
