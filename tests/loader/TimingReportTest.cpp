// The timing report on the PL011: the loader's empty store gives the total line alone; a store
// with records gives one line per known phase; each byte waits for room in the FIFO.
#include <gtest/gtest.h>

#include <vector>

#include "loader/AArch64/TimingReport.h"
#include "platform/host/Processor.h"

namespace {

constexpr UINTN kUart = 0xF7113000;

TEST(TimingReportTest, TheLoadersStoreGivesTheTotalLineAlone) {
  host::Processor cpu;
  cpu.AttachUart(kUart);
  WriteTimingReport();
  // "Total Time = %ld ms\n\n" with 0, each line feed written as CR LF.
  EXPECT_EQ(cpu.UartText(), "Total Time = 0 ms\r\n\r\n");
  EXPECT_EQ(cpu.UartText().size(), 21u);
  EXPECT_TRUE(cpu.Events().empty());
  EXPECT_EQ(RecordPhaseStart(nullptr, "BDS", nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(RecordPhaseEnd(nullptr, "BDS", nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(LoaderPhaseStoreQuery(0, nullptr), 0u);
}

// A store that records: PEI, DXE and BDS are reported in store order, other tokens skipped,
// and the total is their sum, all at the counter's frequency.
std::vector<PHASE_MEASUREMENT> gRecords;
UINTN RecordingStore(UINTN Key, PHASE_MEASUREMENT *Measurement) {
  if (Key >= gRecords.size()) return 0;
  *Measurement = gRecords[Key];
  return Key + 1;
}

TEST(TimingReportTest, EachKnownPhaseGetsALine) {
  host::Processor cpu;
  cpu.counterFrequency = 1200000;
  cpu.AttachUart(kUart);
  gRecords = {
      {nullptr, "BDS", nullptr, 100, 100 + 1200000},  // 1000 ms
      {nullptr, "PEIM", nullptr, 0, 1200000},         // not a reported phase
      {nullptr, "DXE", nullptr, 0, 1800},             // 1.5 ms: cut to 1
  };
  WriteTimingReport(kUart, RecordingStore);
  EXPECT_EQ(cpu.UartText(),
            "   BDS   1000 ms\r\n"
            "   DXE      1 ms\r\n"
            "Total Time = 1001 ms\r\n\r\n");
  gRecords.clear();
}

TEST(TimingReportTest, EachByteWaitsForRoomInTheFifo) {
  host::Processor cpu;
  cpu.AttachUart(kUart, /*busyReads=*/7);
  const UINT8 text[] = {'o', 'k'};
  EXPECT_EQ(UartWrite(kUart, text, 2), 2u);
  EXPECT_EQ(cpu.UartText(), "ok");
  EXPECT_EQ(cpu.UartFlagReads(), 2u + 7u);
}

}  // namespace
