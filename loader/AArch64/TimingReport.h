// The timing report: the boot phase's measurement hooks and the report written straight to
// the platform's PL011 UART as the very last thing before the kernel starts (boot services
// gone, MMU and caches off, so nothing is allocated and no firmware service is called).
//
// The loader's measurement store keeps no records: its hooks do nothing and the report of
// every boot is the total line alone, with 0 ms. The report walks any store that answers the
// query below, so a platform with a recording store gets one line per firmware phase.
#pragma once

#include <uefi/Uefi.h>

// One record of a measurement store. Time stamps are architectural counter values.
struct PHASE_MEASUREMENT {
  const VOID *Handle;
  const CHAR8 *Token;
  const CHAR8 *Module;
  UINT64 StartTimeStamp;
  UINT64 EndTimeStamp;
};

// A measurement store read by position: Key 0 asks for the first record; a non-zero answer
// is the key of the next query and *Measurement holds a record, 0 means no more records.
typedef UINTN (*PHASE_STORE_QUERY)(UINTN Key, PHASE_MEASUREMENT *Measurement);

// The loader's store: it keeps no records, so its first answer is already 0.
UINTN LoaderPhaseStoreQuery(UINTN Key, PHASE_MEASUREMENT *Measurement);
// Its hooks: they record nothing.
EFI_STATUS RecordPhaseStart(const VOID *Handle, const CHAR8 *Token, const CHAR8 *Module, UINT64 TimeStamp);
EFI_STATUS RecordPhaseEnd(const VOID *Handle, const CHAR8 *Token, const CHAR8 *Module, UINT64 TimeStamp);

// Start-up: the declared counter frequency is expected to be at least 1 MHz and the
// processor's (CNTFRQ_EL0) non-zero. EFI_DEVICE_ERROR when the processor reports none.
EFI_STATUS ArchTimerCheck();

// Writes the report of the loader's store to the UART of the image's profile.
VOID WriteTimingReport();
// Writes the report of Store to the PL011 at UartBase: one "%6a %6ld ms\n" line per record
// of the phases PEI, DXE and BDS, in store order, then "Total Time = %ld ms\n\n".
VOID WriteTimingReport(UINTN UartBase, PHASE_STORE_QUERY Store);

// Writes Length bytes to the PL011 at Base, each once the transmit FIFO has room. Returns
// Length.
UINTN UartWrite(UINTN Base, const UINT8 *Bytes, UINTN Length);
