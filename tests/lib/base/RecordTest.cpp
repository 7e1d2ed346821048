// Records reached from their members: back to the record from any member, the signature
// checked on the way, and the walk over a list of records that lets the body take the
// current record off the list.
#include "lib/base/Record.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Signed {
  UINT32 Signature;
  UINT64 Table[3];  // stands for an embedded protocol table
  LIST_LINK Link;
  int Value;
};
constexpr UINT32 kSigned = Signature32('S', 'g', 'n', 'd');

struct Plain {
  int Value;
  LIST_LINK Link;
};

TEST(Record, EveryMemberLeadsBackToItsRecord) {
  Signed s{kSigned, {}, {}, 7};
  EXPECT_EQ(RECORD_FROM(&s.Table, Signed, Table, kSigned), &s);
  EXPECT_EQ(RECORD_FROM(&s.Link, Signed, Link, kSigned), &s);
  Plain p{9, {}};
  EXPECT_EQ(RECORD_FROM(&p.Link, Plain, Link, RECORD_NO_SIGNATURE), &p);
}

TEST(RecordDeathTest, AWrongSignatureStopsTheCaller) {
  Signed s{Signature32('B', 'a', 'd', '!'), {}, {}, 7};
  EXPECT_DEATH(RECORD_FROM(&s.Link, Signed, Link, kSigned), "Signature");
}

TEST(Record, TheWalkVisitsInOrderAndTheBodyMayUnlinkTheCurrentRecord) {
  LIST_LINK head;
  ListInitHead(&head);
  for (Signed *s : LIST_RECORDS(&head, Signed, Link, kSigned)) ADD_FAILURE() << s->Value;

  std::vector<Signed> items(5);
  for (int i = 0; i < 5; ++i) {
    items[i] = {kSigned, {}, {}, i};
    ListInsertTail(&head, &items[i].Link);
  }
  std::vector<int> seen;
  for (Signed *s : LIST_RECORDS(&head, Signed, Link, kSigned)) {
    seen.push_back(s->Value);
    if (s->Value % 2 == 0) {
      ListRemove(&s->Link);
      s->Link.ForwardLink = s->Link.BackLink = nullptr;  // gone: the walk must not follow it
      s->Signature = 0;
    }
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  seen.clear();
  for (const Signed *s : LIST_RECORDS(&head, Signed, Link, kSigned)) seen.push_back(s->Value);
  EXPECT_EQ(seen, (std::vector<int>{1, 3}));
}

}  // namespace
