// Members of a protocol table that a host service does not offer: each answers
// EFI_UNSUPPORTED (or null, false, nothing) with the member's own signature.
//
//   Unoffer(table.RenewRebind);
#pragma once

#include <uefi/Types.h>

#include <type_traits>

namespace host {

template <typename F>
struct Unoffered;
template <typename R, typename... A>
struct Unoffered<R (*)(A...)> {
  static R EFIAPI Call(A...) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_same_v<R, EFI_STATUS>) {
      return EFI_UNSUPPORTED;
    } else {
      return R{};
    }
  }
};

template <typename F>
void Unoffer(F &member) {
  member = &Unoffered<F>::Call;
}

}  // namespace host
