// What the compiler expects the runtime to provide: the stack-protector canary and its
// failure handler (Debian's libfdt.a is built with the stack protector) and the handler of a
// call through a pure virtual function. Both failures mean memory is already corrupt, so they
// report through the assertion handler, which stops instead of returning.
#include <uefi/Types.h>

#include "lib/base/Debug.h"

extern "C" {

// Read by every protected function's prologue and epilogue. A fixed value: it is not a
// defence against an attacker who can read the image, only a tripwire for overruns. The zero
// low byte stops string functions from copying past it.
UINTN __stack_chk_guard = 0x595e9fbd94fda700ull;

[[noreturn]] void __stack_chk_fail(void) {
  DebugAssertFailed(__FILE__, __LINE__, "stack protector: a stack frame was overwritten");
  for (;;) {
  }
}

[[noreturn]] void __cxa_pure_virtual(void) {
  DebugAssertFailed(__FILE__, __LINE__, "pure virtual function called");
  for (;;) {
  }
}

}  // extern "C"
