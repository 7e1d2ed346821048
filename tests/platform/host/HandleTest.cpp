/*
 * Tests the handle database: installing and removing protocols, the records kept for each open,
 * the several ways to look handles up, and notification of new installs. NewHandle supplies
 * handles with one protocol each, using kAlpha and kBeta as throwaway GUIDs and the addresses of
 * two integers as interfaces. Path and Dp build the device paths needed by the path lookup and by
 * the duplicate path check. Handles live as long as they carry a protocol, so several tests end by
 * checking whether a handle still exists.
 */
#include <vector>

#include "tests/support/FirmwareTest.h"

namespace {

constexpr EFI_GUID kAlpha = {0xa1a1a1a1, 0x1111, 0x4111, {0x81, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kBeta = {0xb2b2b2b2, 0x2222, 0x4222, {0x82, 2, 2, 2, 2, 2, 2, 2}};

// Device paths built from 8-byte vendor-ish nodes: type 1, subtype 1, a 4-byte id.
std::vector<uint8_t> Path(std::initializer_list<uint32_t> ids) {
  std::vector<uint8_t> out;
  for (uint32_t id : ids) {
    // Bytes 2 and 3 are the node length, low byte first, and the id follows in the same order:
    // 0x0200 becomes 00 02 00 00.
    uint8_t node[8] = {HARDWARE_DEVICE_PATH, 1, 8, 0, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
    out.insert(out.end(), node, node + 8);
  }
  // The end node adds 4 bytes, so Path({1, 2}) is 8 + 8 + 4 = 20 bytes long.
  uint8_t end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  out.insert(out.end(), end, end + 4);
  return out;
}

// Points into the vector's own storage, so the vector must outlive any use of the path and must
// not be resized meanwhile.
EFI_DEVICE_PATH_PROTOCOL *Dp(std::vector<uint8_t> &bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes.data());
}

class HandleTest : public FirmwareTest {
 protected:
  EFI_HANDLE NewHandle(const EFI_GUID &guid, VOID *interface) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return handle;
  }
  // Only the addresses matter: they stand as distinct interface pointers, and tests tell installs
  // apart by them.
  int alpha = 1, beta = 2;
};

TEST_F(HandleTest, InstallOnNullCreatesAHandleAndRefusesADuplicate) {
  EFI_HANDLE h = NewHandle(kAlpha, &alpha);
  ASSERT_NE(h, nullptr);
  // A handle holds a GUID once, even if the second interface pointer differs. The lookup below
  // shows that the first one survived.
  EXPECT_EQ(gBS->InstallProtocolInterface(&h, &kAlpha, EFI_NATIVE_INTERFACE, &beta), EFI_INVALID_PARAMETER);
  VOID *found = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(h, &kAlpha, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &alpha);
  EXPECT_EQ(gBS->HandleProtocol(h, &kBeta, &found), EFI_UNSUPPORTED);
  // The last protocol going takes the handle with it.
  EXPECT_EQ(gBS->UninstallProtocolInterface(h, &kAlpha, &beta), EFI_NOT_FOUND);
  // The call before this one failed because the interface pointer must match too, not just the
  // GUID.
  EXPECT_EQ(gBS->UninstallProtocolInterface(h, &kAlpha, &alpha), EFI_SUCCESS);
  // The status changes from EFI_UNSUPPORTED to EFI_INVALID_PARAMETER because the handle itself no
  // longer exists.
  EXPECT_EQ(gBS->HandleProtocol(h, &kAlpha, &found), EFI_INVALID_PARAMETER);
}

TEST_F(HandleTest, OpenProtocolAttributeRules) {
  EFI_HANDLE controller = NewHandle(kAlpha, &alpha);
  EFI_HANDLE driverA = NewHandle(kBeta, &beta);
  EFI_HANDLE driverB = fw.CreateImageHandle();
  VOID *i = nullptr;
  // The steps share one controller and must run in this order: the claim taken by the first is
  // what the second and third run into.
  struct Step {
    const char *name;
    EFI_HANDLE agent;
    UINT32 attributes;
    EFI_STATUS expected;
  } steps[] = {
      {"first driver", driverA, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_SUCCESS},
      {"same driver again", driverA, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ALREADY_STARTED},
      {"another driver", driverB, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ACCESS_DENIED},
      {"a lookup is always fine", driverB, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},
      {"unknown attributes", driverB, 0x40, EFI_INVALID_PARAMETER},
      {"by driver without an agent", nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(gBS->OpenProtocol(controller, &kAlpha, &i, s.agent, controller, s.attributes), s.expected);
  }
  // A null interface pointer is accepted only for TEST_PROTOCOL, which returns no interface.
  EXPECT_EQ(gBS->OpenProtocol(controller, &kAlpha, nullptr, driverA, controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->OpenProtocol(controller, &kAlpha, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(gBS->OpenProtocol(controller, &kBeta, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_UNSUPPORTED);
  EXPECT_EQ(gBS->OpenProtocol(controller, &kAlpha, &i, driverB, controller, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_INVALID_PARAMETER)
      << "a handle cannot be its own child";
  EXPECT_EQ(gBS->CloseProtocol(controller, &kAlpha, driverA, controller), EFI_SUCCESS);
  // The first close removed the record, so there is nothing left for the second. With the claim
  // gone, driverB's BY_DRIVER open below succeeds where it was denied before.
  EXPECT_EQ(gBS->CloseProtocol(controller, &kAlpha, driverA, controller), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->OpenProtocol(controller, &kAlpha, &i, driverB, controller, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  EXPECT_EQ(gBS->CloseProtocol(controller, &kAlpha, driverB, controller), EFI_SUCCESS);
}

TEST_F(HandleTest, OpenProtocolInformationListsEveryOpenerWithCounts) {
  EFI_HANDLE controller = NewHandle(kAlpha, &alpha);
  EFI_HANDLE driver = NewHandle(kBeta, &beta);
  EFI_HANDLE child = NewHandle(kBeta, &alpha);
  VOID *i = nullptr;
  ASSERT_EQ(gBS->OpenProtocol(controller, &kAlpha, &i, driver, controller, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  ASSERT_EQ(gBS->OpenProtocol(controller, &kAlpha, &i, driver, child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->OpenProtocol(controller, &kAlpha, &i, driver, controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  ASSERT_EQ(gBS->OpenProtocol(controller, &kAlpha, &i, driver, controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(gBS->OpenProtocolInformation(controller, &kAlpha, &entries, &count), EFI_SUCCESS);
  // Four opens give three entries, because the two identical GET_PROTOCOL opens share one record
  // with an OpenCount of 2.
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(entries[0].ControllerHandle, controller);
  EXPECT_EQ(entries[1].Attributes, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  EXPECT_EQ(entries[1].ControllerHandle, child);
  EXPECT_EQ(entries[2].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  EXPECT_EQ(entries[2].OpenCount, 2u);
  for (UINTN k = 0; k < count; ++k) EXPECT_EQ(entries[k].AgentHandle, driver);
  // The entry array comes from pool memory and belongs to the caller.
  gBS->FreePool(entries);
  EXPECT_EQ(gBS->OpenProtocolInformation(controller, &kBeta, &entries, &count), EFI_NOT_FOUND);
}

// As on real firmware, HandleProtocol is an open BY_HANDLE_PROTOCOL under the firmware's own
// handle: callers walking OpenProtocolInformation meet its record, and uninstalling needs no
// close of it.
TEST_F(HandleTest, HandleProtocolLeavesARecordUnderTheFirmwaresHandle) {
  EFI_HANDLE controller = NewHandle(kAlpha, &alpha);
  VOID *i = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(controller, &kAlpha, &i), EFI_SUCCESS);
  ASSERT_EQ(gBS->HandleProtocol(controller, &kAlpha, &i), EFI_SUCCESS);
  EXPECT_EQ(i, &alpha);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(gBS->OpenProtocolInformation(controller, &kAlpha, &entries, &count), EFI_SUCCESS);
  // Both lookups fall on the same record, which therefore counts 2. HandleProtocol has no
  // controller parameter, so that field is null.
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(entries[0].AgentHandle, fw.Handles().FirmwareHandle());
  EXPECT_EQ(entries[0].ControllerHandle, nullptr);
  EXPECT_EQ(entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
  EXPECT_EQ(entries[0].OpenCount, 2u);
  gBS->FreePool(entries);

  VOID *path = nullptr;
  // The agent in such a record is a real handle with a device path, so code that follows it can
  // query it like any other.
  EXPECT_EQ(gBS->HandleProtocol(fw.Handles().FirmwareHandle(), &gEfiDevicePathProtocolGuid, &path), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(controller, &kAlpha, &alpha), EFI_SUCCESS);
  EXPECT_FALSE(fw.Handles().IsHandle(controller));
}

TEST_F(HandleTest, LocateHandleQueriesSizeThenFillsInCreationOrder) {
  EFI_HANDLE a = NewHandle(kAlpha, &alpha);
  EFI_HANDLE b = NewHandle(kAlpha, &beta);
  NewHandle(kBeta, &beta);
  UINTN size = 0;
  // The first call, with size 0, fails on purpose and reports the space needed in bytes, not in
  // handles. The second call passes that size back unchanged.
  ASSERT_EQ(gBS->LocateHandle(ByProtocol, &kAlpha, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE found[2] = {};
  ASSERT_EQ(gBS->LocateHandle(ByProtocol, &kAlpha, nullptr, &size, found), EFI_SUCCESS);
  EXPECT_EQ(found[0], a);
  EXPECT_EQ(found[1], b);

  UINTN count = 0;
  EFI_HANDLE *buffer = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &kBeta, nullptr, &count, &buffer), EFI_SUCCESS);
  // This variant allocates the buffer itself and reports a number of handles, not bytes.
  EXPECT_EQ(count, 1u);
  gBS->FreePool(buffer);
  static constexpr EFI_GUID kNobody = {0x0c0c0c0c, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}};
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &kNobody, nullptr, &count, &buffer), EFI_NOT_FOUND);
  VOID *first = nullptr;
  // Without a registration key the search starts from the beginning, so the oldest kAlpha handle
  // supplies the interface.
  ASSERT_EQ(gBS->LocateProtocol(&kAlpha, nullptr, &first), EFI_SUCCESS);
  EXPECT_EQ(first, &alpha);
}

TEST_F(HandleTest, ProtocolNotifyReportsEachNewInstallOnce) {
  int signals = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, [](EFI_EVENT, VOID *c) { ++*static_cast<int *>(c); },
                             &signals, &event),
            EFI_SUCCESS);
  NewHandle(kAlpha, &alpha);  // before the registration: never reported
  VOID *key = nullptr;
  ASSERT_EQ(gBS->RegisterProtocolNotify(&kAlpha, event, &key), EFI_SUCCESS);
  EFI_HANDLE first = NewHandle(kAlpha, &beta);
  EFI_HANDLE second = NewHandle(kAlpha, &alpha);
  EXPECT_EQ(signals, 2);

  EFI_HANDLE got = nullptr;
  UINTN size = sizeof got;
  // The key remembers how far it has been read, and LocateHandle and LocateProtocol share that
  // position. This call takes the first new handle, the LocateProtocol below takes the second, and
  // the call after it finds none left.
  ASSERT_EQ(gBS->LocateHandle(ByRegisterNotify, nullptr, key, &size, &got), EFI_SUCCESS);
  EXPECT_EQ(got, first);
  VOID *interface = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&kAlpha, key, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &alpha) << "the next new install is the second handle's";
  // The size is both input and output, so it is set again before each use.
  size = sizeof got;
  EXPECT_EQ(gBS->LocateHandle(ByRegisterNotify, nullptr, key, &size, &got), EFI_NOT_FOUND);

  // Closing the event ends the registration.
  gBS->CloseEvent(event);
  // The key itself is now unknown, which gives EFI_INVALID_PARAMETER instead of the EFI_NOT_FOUND
  // of a key with nothing new.
  EXPECT_EQ(gBS->LocateHandle(ByRegisterNotify, nullptr, key, &size, &got), EFI_INVALID_PARAMETER);
  (void)second;
}

TEST_F(HandleTest, LocateDevicePathTakesTheLongestNodePrefix) {
  std::vector<uint8_t> root = Path({1}), bus = Path({1, 2}), other = Path({1, 3}), partial = Path({1, 0x0200});
  EFI_HANDLE hRoot = NewHandle(gEfiDevicePathProtocolGuid, Dp(root));
  EFI_HANDLE hBus = NewHandle(gEfiDevicePathProtocolGuid, Dp(bus));
  NewHandle(gEfiDevicePathProtocolGuid, Dp(other));
  EFI_HANDLE hPartial = NewHandle(gEfiDevicePathProtocolGuid, Dp(partial));
  // The lookup considers only handles that have both a device path and the protocol asked for. The
  // handle for the path {1, 3} gets no kAlpha and so is no candidate.
  for (EFI_HANDLE h : {hRoot, hBus, hPartial}) {
    // The install call takes the handle by address, so it works on a copy.
    EFI_HANDLE copy = h;
    ASSERT_EQ(gBS->InstallProtocolInterface(&copy, &kAlpha, EFI_NATIVE_INTERFACE, &alpha), EFI_SUCCESS);
  }
  // A node matches only as a whole. The id 0x0201 is stored as 01 02 00 00 and shares its header
  // and some id bytes with 0x0200, yet just the root node before it counts.
  struct Case {
    const char *name;
    std::vector<uint8_t> query;
    EFI_HANDLE expected;
    size_t consumed;
  } cases[] = {
      {"exact", Path({1, 2}), hBus, 16},
      {"longer query", Path({1, 2, 7}), hBus, 16},
      {"only the root matches", Path({1, 4}), hRoot, 8},
      {"bytes shared within a node are no match", Path({1, 0x0201}), hRoot, 8},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    EFI_DEVICE_PATH_PROTOCOL *cursor = Dp(c.query);
    EFI_HANDLE device = nullptr;
    ASSERT_EQ(gBS->LocateDevicePath(&kAlpha, &cursor, &device), EFI_SUCCESS);
    EXPECT_EQ(device, c.expected);
    // The cursor ends up on the first node that was not matched. Two matched nodes of 8 bytes give
    // 16, so for {1, 2, 7} it points at node 7.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(cursor) - c.query.data(), ptrdiff_t(c.consumed));
  }
  std::vector<uint8_t> unrelated = Path({9});
  EFI_DEVICE_PATH_PROTOCOL *cursor = Dp(unrelated);
  EFI_HANDLE device = nullptr;
  EXPECT_EQ(gBS->LocateDevicePath(&kAlpha, &cursor, &device), EFI_NOT_FOUND);
  // When nothing matches, the caller's cursor must stay where it was.
  EXPECT_EQ(cursor, Dp(unrelated));
}

TEST_F(HandleTest, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE h = NewHandle(kBeta, &beta);
  // kAlpha goes in, then kBeta is a duplicate: kAlpha comes out again.
  EFI_HANDLE target = h;
  // The arguments are pairs of GUID and interface, ended by a null pointer.
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&target, &kAlpha, &alpha, &kBeta, &alpha, nullptr),
            EFI_INVALID_PARAMETER);
  VOID *i = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(h, &kAlpha, &i), EFI_UNSUPPORTED);

  // A new handle that fails leaves no handle behind.
  std::vector<uint8_t> path = Path({5});
  EFI_HANDLE owner = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&owner, &gEfiDevicePathProtocolGuid, Dp(path), nullptr), EFI_SUCCESS);
  std::vector<uint8_t> samePath = Path({5});
  // Counted after owner exists, so any increase could come only from the failed install below.
  size_t before = fw.Handles().AllHandles().size();
  EFI_HANDLE fresh = nullptr;
  // kAlpha goes in first and creates a handle, then the device path is refused: it lies in another
  // buffer but holds the same bytes as owner's. Undoing kAlpha must also remove the new handle and
  // leave fresh null.
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&fresh, &kAlpha, &alpha, &gEfiDevicePathProtocolGuid, Dp(samePath),
                                                   nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(fw.Handles().AllHandles().size(), before);

  // Uninstall: a missing pair puts back what was taken.
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(h, &kBeta, &beta, &kAlpha, &alpha, nullptr), EFI_INVALID_PARAMETER);
  // kBeta is the only protocol on h, so taking it off could have destroyed the handle. The lookup
  // shows that both the handle and its protocol outlived the failed call.
  EXPECT_EQ(gBS->HandleProtocol(h, &kBeta, &i), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(h, &kBeta, &beta, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(fw.Handles().IsHandle(h));
}

TEST_F(HandleTest, ProtocolsPerHandleListsTheGuids) {
  EFI_HANDLE h = NewHandle(kAlpha, &alpha);
  gBS->InstallProtocolInterface(&h, &kBeta, EFI_NATIVE_INTERFACE, &beta);
  EFI_GUID **guids = nullptr;
  UINTN count = 0;
  ASSERT_EQ(gBS->ProtocolsPerHandle(h, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  // The GUIDs come in the order they were installed. The array is the caller's to free, with a
  // single call.
  EXPECT_TRUE(*guids[0] == kAlpha);
  EXPECT_TRUE(*guids[1] == kBeta);
  gBS->FreePool(guids);
}

}  // namespace
