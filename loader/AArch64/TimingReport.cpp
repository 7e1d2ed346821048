/*
 * Turns the start and end counter stamps of a measurement store into text lines and pushes them
 * byte by byte into a memory-mapped UART. The walk starts with key 0 and feeds each returned key
 * into the next query until the answer is 0, adding up raw ticks on the way. Lines are built in a
 * stack buffer, so the report needs no allocation. The store built in here answers 0 at once,
 * which leaves only the total line.
 */
#include "loader/AArch64/TimingReport.h"

#include <aarch64/Processor.h>

#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "loader/LoaderConfig.h"

namespace {

// PL011 registers.
constexpr UINTN kUartData = 0x00;
constexpr UINTN kUartFlag = 0x18;
constexpr UINT32 kUartFlagTxFull = 1u << 5;

// Ample: a phase line takes at most 6 + 1 + 20 + 4 characters, since only three-letter tokens get
// through the filter.
constexpr UINTN kLineBufferSize = 100;

// The phases the report knows, ended by a null entry.
constexpr const CHAR8 *kReportedPhases[] = {"PEI", "DXE", "BDS", nullptr};

// The counter as the report reads it: it counts up from 0 to all-ones.
constexpr UINT64 kCounterStart = 0;
constexpr UINT64 kCounterEnd = ~UINT64(0);

bool IsReportedPhase(const CHAR8 *Token) {
  if (Token == nullptr) return false;
  for (const CHAR8 *const *phase = kReportedPhases; *phase != nullptr; ++phase)
    if (AsciiStrCompare(*phase, Token) == 0) return true;
  return false;
}

// Ticks * 1000 / Frequency without the product's overflow; 0 when no frequency is known.
UINT64 TicksToMilliseconds(UINT64 Ticks, UINT64 Frequency) {
  if (Frequency == 0) return 0;
  // Whole seconds and the remainder are scaled apart: 60,000,000 ticks at 24,000,000 Hz give 2 *
  // 1000 + 12,000,000 * 1000 / 24,000,000 = 2500.
  return Ticks / Frequency * 1000 + (Ticks % Frequency) * 1000 / Frequency;
}

VOID UartWriteText(UINTN Base, const CHAR8 *Text, UINTN Length) {
  UartWrite(Base, reinterpret_cast<const UINT8 *>(Text), Length);
}

}  // namespace

UINTN LoaderPhaseStoreQuery(UINTN, PHASE_MEASUREMENT *) { return 0; }

EFI_STATUS RecordPhaseStart(const VOID *, const CHAR8 *, const CHAR8 *, UINT64) { return EFI_SUCCESS; }
EFI_STATUS RecordPhaseEnd(const VOID *, const CHAR8 *, const CHAR8 *, UINT64) { return EFI_SUCCESS; }

EFI_STATUS ArchTimerCheck() {
  DEBUG_ASSERT(gLoaderConfig.PcdArmArchTimerFreqInHz >= 1000000);
  // The report divides by this register's value, not by the configured frequency checked above.
  return ArmReadCntFrq() == 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

UINTN UartWrite(UINTN Base, const UINT8 *Bytes, UINTN Length) {
  for (UINTN i = 0; i < Length; ++i) {
    // Polled again before each byte, because the previous write may have filled the FIFO.
    while ((MmioRead32(Base + kUartFlag) & kUartFlagTxFull) != 0) {
    }
    MmioWrite8(Base + kUartData, Bytes[i]);
  }
  return Length;
}

VOID WriteTimingReport(UINTN UartBase, PHASE_STORE_QUERY Store) {
  const UINT64 frequency = ArmReadCntFrq();
  const bool countsUp = kCounterEnd > kCounterStart;
  CHAR8 line[kLineBufferSize];
  UINT64 total = 0;

  PHASE_MEASUREMENT measurement = {};
  for (UINTN key = Store(0, &measurement); key != 0; key = Store(key, &measurement)) {
    // Skipped records also stay out of the total; the loop header still moves on to the next key.
    if (!IsReportedPhase(measurement.Token)) continue;
    const UINT64 elapsed = countsUp ? measurement.EndTimeStamp - measurement.StartTimeStamp
                                    : measurement.StartTimeStamp - measurement.EndTimeStamp;
    total += elapsed;
    const UINTN length =
        PrintAscii(line, sizeof(line), "%6a %6ld ms\n", measurement.Token, TicksToMilliseconds(elapsed, frequency));
    UartWriteText(UartBase, line, length);
  }
  // Converted once from the summed ticks, so it can exceed the sum of the printed lines, each of
  // which was rounded down.
  const UINTN length = PrintAscii(line, sizeof(line), "Total Time = %ld ms\n\n", TicksToMilliseconds(total, frequency));
  UartWriteText(UartBase, line, length);
}

VOID WriteTimingReport() { WriteTimingReport(UINTN(gLoaderConfig.TimingUartBase), LoaderPhaseStoreQuery); }
