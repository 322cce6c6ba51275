// One visitor made of several lambdas, for std::visit: each alternative
// picks the lambda whose parameter fits it best.
#pragma once

namespace npu_utils {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace npu_utils
