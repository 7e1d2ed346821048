/*
 * Turns the loader's calls to the C routines at the end into recorded steps on one Processor
 * object. Each routine looks up Processor::Current(), so gCurrent decides which recorder gets the
 * call. Step changes the modelled cache, MMU and interrupt state and appends an event; UART flag
 * reads and data bytes bypass that list, and only their position in it is kept. StartKernel copies
 * the modelled state into the hand-off and jumps back to the innermost RunUntilKernelStart, which
 * must therefore be active when the loader enters a kernel.
 */
#include "platform/host/Processor.h"

#include <aarch64/Processor.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/Firmware.h"

namespace host {

namespace {

// Top of a stack linked through previous_; null while no registered processor is alive.
Processor *gCurrent = nullptr;

// PL011 registers the recorder models.
constexpr uint64_t kUartData = 0x00;
constexpr uint64_t kUartFlag = 0x18;
constexpr uint32_t kUartFlagTxFull = 1u << 5;

// A processor may be used without a host firmware; its events then carry false.
bool BootServicesEnded() {
  Firmware *fw = Firmware::CurrentOrNull();
  return fw != nullptr && fw->BootServicesEnded();
}

}  // namespace

// Registers the object on top of the one before. Since previous_ is a plain pointer, processors
// must be destroyed in reverse order of construction.
Processor::Processor() {
  previous_ = gCurrent;
  gCurrent = this;
}

// Leaves gCurrent alone, so the fallback is never registered and cannot hide a test's own
// processor.
Processor::Processor(Fallback) {}

Processor::~Processor() {
  if (gCurrent == this) gCurrent = previous_;
}

Processor &Processor::Current() {
  // Code that only reads the processor's registers (the start-up's counter check) runs in
  // tests and fuzz targets that have no use for a processor of their own.
  static Processor *fallback = new Processor(Processor::Fallback{});
  return gCurrent != nullptr ? *gCurrent : *fallback;
}

// Attaching again replaces the base and the busy count but keeps the text, run positions and
// flag-read count gathered so far.
void Processor::AttachUart(uint64_t base, unsigned busyReads) {
  uartBase_ = base;
  uartBusyReads_ = busyReads;
}

bool Processor::IsUart(uint64_t address, uint64_t offset) const {
  return uartBase_.has_value() && address == *uartBase_ + offset;
}

void Processor::Step(ProcessorEvent::Kind kind, uint64_t address, uint64_t value) {
  using Kind = ProcessorEvent::Kind;
  // Clean, invalidate and MMIO kinds change no modelled state and are only recorded.
  switch (kind) {
    case Kind::DisableInterrupts: interruptsMasked_ = true; break;
    case Kind::DisableDataCache: dataCacheOn_ = false; break;
    case Kind::DisableInstructionCache: instructionCacheOn_ = false; break;
    case Kind::DisableMmu: mmuOn_ = false; break;
    default: break;
  }
  events_.push_back(ProcessorEvent{kind, address, value, BootServicesEnded()});
}

uint32_t Processor::Read32(uint64_t address) {
  // With busyReads 2, two polls return 0x20 and the third returns 0. Polls are counted rather than
  // recorded, so the length of a wait loop does not alter the event sequence.
  if (IsUart(address, kUartFlag)) {
    ++uartFlagReads_;
    if (uartBusyReads_ == 0) return 0;
    --uartBusyReads_;
    return kUartFlagTxFull;
  }
  Step(ProcessorEvent::Kind::MmioRead32, address, 0);
  return 0;
}

void Processor::Write(ProcessorEvent::Kind kind, uint64_t address, uint32_t value) {
  // Only byte writes to the data register count as text; a 32-bit write to the same address
  // becomes an ordinary event.
  if (kind == ProcessorEvent::Kind::MmioWrite8 && IsUart(address, kUartData)) {
    // A new run starts only if an event was recorded since the last one. Bytes "ab", one event,
    // then "c" give positions 0 and 1, which Steps lists as uart, the event, uart.
    if (uartRuns_.empty() || uartRuns_.back() != events_.size()) uartRuns_.push_back(events_.size());
    uartText_.push_back(char(value));
    return;
  }
  Step(kind, address, value);
}

uint64_t Processor::ReadCounter() {
  // Returns the value before advancing: a start of 0 and a step of 10 read 0, 10, 20. With the
  // default step of 0 time stands still, so code that waits for ticks needs a step set first.
  const uint64_t now = counter;
  counter += counterStep;
  return now;
}

std::vector<std::string> Processor::Steps() const {
  using Kind = ProcessorEvent::Kind;
  std::vector<std::string> out;
  size_t run = 0;
  // Runs one past the last event so that UART bytes written after it still get their entry.
  for (size_t i = 0; i <= events_.size(); ++i) {
    while (run < uartRuns_.size() && uartRuns_[run] == i) {
      out.push_back("uart");
      ++run;
    }
    if (i == events_.size()) break;
    const ProcessorEvent &e = events_[i];
    char text[80];
    // There is no default case: a kind added to the enum needs a name here, or its events drop out
    // of the list.
    switch (e.kind) {
      case Kind::DisableInterrupts: out.push_back("disable-interrupts"); break;
      case Kind::CleanDataCache: out.push_back("clean-dcache"); break;
      case Kind::InvalidateDataCache: out.push_back("invalidate-dcache"); break;
      case Kind::CleanDataCacheRange:
        std::snprintf(text, sizeof text, "clean-dcache-range 0x%llx+0x%llx",
                      static_cast<unsigned long long>(e.address), static_cast<unsigned long long>(e.value));
        out.push_back(text);
        break;
      case Kind::DisableDataCache: out.push_back("disable-dcache"); break;
      case Kind::DisableInstructionCache: out.push_back("disable-icache"); break;
      case Kind::InvalidateInstructionCache: out.push_back("invalidate-icache"); break;
      case Kind::DisableMmu: out.push_back("disable-mmu"); break;
      case Kind::MmioRead32:
        std::snprintf(text, sizeof text, "read32 0x%llx", static_cast<unsigned long long>(e.address));
        out.push_back(text);
        break;
      case Kind::MmioWrite32:
      case Kind::MmioWrite8:
        std::snprintf(text, sizeof text, "write%d 0x%llx = 0x%llx", e.kind == Kind::MmioWrite32 ? 32 : 8,
                      static_cast<unsigned long long>(e.address), static_cast<unsigned long long>(e.value));
        out.push_back(text);
        break;
    }
  }
  return out;
}

bool Processor::RunUntilKernelStart(const std::function<void()> &Body) {
  std::jmp_buf landing;
  // Kept so that nested runs work: a jump lands in the innermost run, and the outer landing is
  // back in place afterwards. It is not modified after setjmp, so its value is still defined when
  // longjmp returns here.
  std::jmp_buf *outer = landing_;
  landing_ = &landing;
  if (setjmp(landing) != 0) {
    landing_ = outer;
    return true;
  }
  Body();
  // The buffer lives in this frame, so landing_ must stop pointing at it before the return.
  // handOff_ is not cleared, so after a false result it may still hold an earlier jump.
  landing_ = outer;
  return false;
}

void Processor::StartKernel(uint64_t entry, uint64_t argument) {
  KernelHandOff handOff;
  handOff.entry = entry;
  // The other three x registers stay 0 from the initializer.
  handOff.x[0] = argument;
  handOff.exceptionLevel = exceptionLevel;
  handOff.interruptsMasked = interruptsMasked_;
  handOff.dataCacheOn = dataCacheOn_;
  handOff.instructionCacheOn = instructionCacheOn_;
  handOff.mmuOn = mmuOn_;
  handOff.bootServicesEnded = BootServicesEnded();
  // Stored before the jump, because nothing after longjmp runs in this function.
  handOff_ = handOff;
  if (landing_ == nullptr) {
    std::fprintf(stderr, "host processor: the kernel was entered outside RunUntilKernelStart\n");
    std::abort();
  }
  std::longjmp(*landing_, 1);
}

}  // namespace host

// ---- The routines of aarch64/Processor.h

using host::Processor;
using Kind = host::ProcessorEvent::Kind;

extern "C" {

UINT64 ArmReadMpidr() { return Processor::Current().mpidr; }
UINT64 ArmReadCntFrq() { return Processor::Current().counterFrequency; }
// Unlike the two reads above, this one changes the processor: the counter advances.
UINT64 ArmReadCntVct() { return Processor::Current().ReadCounter(); }
UINTN ArmCurrentExceptionLevel() { return Processor::Current().exceptionLevel; }
VOID ArmDisableInterrupts() { Processor::Current().Step(Kind::DisableInterrupts); }
VOID ArmCleanDataCache() { Processor::Current().Step(Kind::CleanDataCache); }
VOID ArmInvalidateDataCache() { Processor::Current().Step(Kind::InvalidateDataCache); }
VOID ArmCleanDataCacheRange(UINTN Base, UINTN Length) {
  // The length travels in the event's value field.
  Processor::Current().Step(Kind::CleanDataCacheRange, Base, Length);
}
VOID ArmDisableDataCache() { Processor::Current().Step(Kind::DisableDataCache); }
VOID ArmDisableInstructionCache() { Processor::Current().Step(Kind::DisableInstructionCache); }
VOID ArmInvalidateInstructionCache() { Processor::Current().Step(Kind::InvalidateInstructionCache); }
VOID ArmDisableMmu() { Processor::Current().Step(Kind::DisableMmu); }
UINT32 MmioRead32(UINTN Address) { return Processor::Current().Read32(Address); }
VOID MmioWrite32(UINTN Address, UINT32 Value) { Processor::Current().Write(Kind::MmioWrite32, Address, Value); }
VOID MmioWrite8(UINTN Address, UINT8 Value) { Processor::Current().Write(Kind::MmioWrite8, Address, Value); }
VOID ArmStartKernel(UINTN Entry, UINTN Argument) { Processor::Current().StartKernel(Entry, Argument); }

}  // extern "C"
