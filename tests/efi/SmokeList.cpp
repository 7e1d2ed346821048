// Pool records on an intrusive list, on the firmware's own pool: built, walked in order,
// reached back from their links, freed.
#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "tests/efi/SmokeChecks.h"

namespace {

constexpr UINT32 SMOKE_RECORD_SIGNATURE = Signature32('S', 'M', 'K', 'R');
constexpr UINTN kRecords = 5;

// Link is not the first field, so a node's address differs from its record's, and a bare cast in
// place of RECORD_FROM would fail the checks.
struct SMOKE_RECORD {
  UINT32 Signature;
  UINTN Value;
  LIST_LINK Link;
};

}  // namespace

bool SmokeListCheck() {
  LIST_LINK head;
  ListInitHead(&head);
  UINTN built = 0;
  for (UINTN i = 1; i <= kRecords; ++i) {
    SMOKE_RECORD *record = PoolNewZero<SMOKE_RECORD>();
    // Records built so far are still walked and freed; the short count then fails the test.
    if (record == nullptr) break;
    record->Signature = SMOKE_RECORD_SIGNATURE;
    record->Value = i;
    ListInsertTail(&head, &record->Link);
    ++built;
  }

  UINTN walked = 0;
  UINTN sum = 0;
  bool inOrder = true;
  LIST_LINK *node;
  LIST_FOR_EACH(node, &head) {
    const SMOKE_RECORD *record = RECORD_FROM(node, SMOKE_RECORD, Link, SMOKE_RECORD_SIGNATURE);
    ++walked;
    // walked is already incremented, so it runs 1 to 5 like the stored values; inserting at the
    // head would give 5 first.
    inOrder = inOrder && record->Signature == SMOKE_RECORD_SIGNATURE && record->Value == walked;
    sum += record->Value;
  }

  UINTN freed = 0;
  LIST_LINK *next;
  // next is held separately because the body frees the record that contains node.
  LIST_FOR_EACH_SAFE(node, next, &head) {
    ListRemove(node);
    PoolFree(RECORD_FROM(node, SMOKE_RECORD, Link, SMOKE_RECORD_SIGNATURE));
    ++freed;
  }

  ConsolePrint(u"SMOKE: list %u records, sum %u, %u freed\n", unsigned(walked), unsigned(sum), unsigned(freed));
  // The sum, 15 for five records, is printed but not judged here.
  return built == kRecords && walked == kRecords && inOrder && freed == kRecords && IsListEmpty(&head);
}
