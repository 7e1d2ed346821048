// The AArch64 processor of the host firmware: the routines of platform/include/aarch64/
// Processor.h as a recorder. It keeps, in order, every cache, MMU and interrupt step and every
// device-register access the loader makes, models the system-control state those steps change,
// captures what is written to an attached PL011 UART, and turns the jump into a kernel into a
// return to the test with the hand-off registers recorded.
//
//   host::Processor cpu;                       // the current processor while it lives
//   cpu.AttachUart(0xF7113000);
//   bool started = cpu.RunUntilKernelStart([&] { status = QuarrowEntry(image, st); });
//   cpu.HandOff()->x[0];                       // the device tree handed to the kernel
//
// The jump unwinds to RunUntilKernelStart with longjmp: the body and the code it calls must
// hold nothing that needs destroying on the way (firmware code holds nothing of the kind; a
// test body keeps to plain assignments).
#pragma once

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct ProcessorEvent {
  enum class Kind {
    DisableInterrupts,
    CleanDataCache,
    InvalidateDataCache,
    CleanDataCacheRange,
    DisableDataCache,
    DisableInstructionCache,
    InvalidateInstructionCache,
    DisableMmu,
    MmioRead32,
    MmioWrite32,
    MmioWrite8,
  };
  Kind kind;
  uint64_t address = 0;  // register, or start of a cleaned range
  uint64_t value = 0;    // value written or read, or length of a cleaned range
  bool bootServicesEnded = false;  // of the current host firmware, at the time of the step
};

struct KernelHandOff {
  uint64_t entry = 0;
  uint64_t x[4] = {};
  unsigned exceptionLevel = 0;
  bool interruptsMasked = false;
  bool dataCacheOn = false;
  bool instructionCacheOn = false;
  bool mmuOn = false;
  bool bootServicesEnded = false;
};

class Processor {
 public:
  // The processor starts as a firmware leaves it for an application: at EL1 with the MMU
  // and both caches on and interrupts unmasked.
  Processor();
  ~Processor();
  Processor(const Processor &) = delete;
  Processor &operator=(const Processor &) = delete;

  // The processor the routines reach: the one constructed last that is still alive, else a
  // process-wide one that nobody inspects.
  static Processor &Current();

  // ---- What the routines read
  uint64_t mpidr = 0x80000000;         // uniprocessor bit clear, affinity 0.0.0.0, bit 31 set
  uint64_t counterFrequency = 62500000;
  uint64_t counter = 0;                // CNTVCT_EL0; advances by counterStep per read
  uint64_t counterStep = 0;
  unsigned exceptionLevel = 1;

  // A PL011 at Base: bytes written to its data register (offset 0) collect in UartText();
  // its flag register (offset 0x18) reports the transmit FIFO full for the next BusyReads
  // reads, then empty.
  void AttachUart(uint64_t base, unsigned busyReads = 0);
  const std::string &UartText() const { return uartText_; }
  // Flag-register reads of the UART so far.
  unsigned UartFlagReads() const { return uartFlagReads_; }

  // Every step and device-register access so far (the UART's excepted), in order.
  const std::vector<ProcessorEvent> &Events() const { return events_; }
  // The events as short names ("disable-interrupts", "clean-dcache", "write32 0x8000f00 =
  // 0x10e0000", ...), the UART's bytes as one "uart" entry per run of them, for assertions
  // that read as the sequence they check.
  std::vector<std::string> Steps() const;

  bool interruptsMasked() const { return interruptsMasked_; }
  bool dataCacheOn() const { return dataCacheOn_; }
  bool instructionCacheOn() const { return instructionCacheOn_; }
  bool mmuOn() const { return mmuOn_; }

  // Runs Body; when it ends in the jump into a kernel, returns true with the jump recorded
  // in HandOff(); when Body returns by itself, false.
  bool RunUntilKernelStart(const std::function<void()> &Body);
  const std::optional<KernelHandOff> &HandOff() const { return handOff_; }

  // ---- Called by the routines
  void Step(ProcessorEvent::Kind kind, uint64_t address = 0, uint64_t value = 0);
  uint32_t Read32(uint64_t address);
  void Write(ProcessorEvent::Kind kind, uint64_t address, uint32_t value);
  uint64_t ReadCounter();
  [[noreturn]] void StartKernel(uint64_t entry, uint64_t argument);

 private:
  struct Fallback {};
  explicit Processor(Fallback);
  bool IsUart(uint64_t address, uint64_t offset) const;

  Processor *previous_ = nullptr;
  std::vector<ProcessorEvent> events_;
  // Positions in events_ before which a run of UART bytes was written.
  std::vector<size_t> uartRuns_;
  std::optional<uint64_t> uartBase_;
  unsigned uartBusyReads_ = 0;
  unsigned uartFlagReads_ = 0;
  std::string uartText_;
  bool interruptsMasked_ = false;
  bool dataCacheOn_ = true;
  bool instructionCacheOn_ = true;
  bool mmuOn_ = true;
  std::optional<KernelHandOff> handOff_;
  std::jmp_buf *landing_ = nullptr;
};

}  // namespace host
