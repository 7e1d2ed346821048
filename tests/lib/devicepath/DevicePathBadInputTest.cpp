// Hostile bytes: every node kind at every short length and with garbage contents, and
// random paths checked against a size bound. Each fixture sits in a heap buffer of exactly
// its size, so AddressSanitizer stops the test at the first byte read past what was given;
// the pool copies the printers work on are exact-size heap blocks too.
#include <gtest/gtest.h>
#include <uefi/protocol/DevicePathNodes.h>

#include <cstring>

#include <random>

#include "lib/devicepath/DevicePathToText.h"
#include "lib/devicepath/DevicePathUtilities.h"
#include "tests/lib/devicepath/DevicePathBytes.h"
#include "tests/support/FirmwareTest.h"

namespace {

using namespace dptest;

class DevicePathBadInputTest : public FirmwareTest {};

constexpr uint8_t kTypes[] = {1, 2, 3, 4, 5, 0x7f};
constexpr size_t kMaxGarbageLength = 64;

uint8_t Garbage(int fill, size_t i) {
  switch (fill) {
    case 0:
      return 0x00;
    case 1:
      return 0xff;
    default:
      return uint8_t(i * 37 + 11);
  }
}

Bytes GarbageNode(uint8_t type, uint8_t subType, size_t length, int fill, size_t from = 4) {
  Bytes node(length);
  node[0] = type;
  node[1] = subType;
  node[2] = uint8_t(length);
  node[3] = uint8_t(length >> 8);
  for (size_t i = from; i < length; ++i) node[i] = Garbage(fill, i);
  return node;
}

// Kinds whose shortest node is the header alone.
bool HeaderOnlyKind(uint8_t type, uint8_t subType) {
  return (type == 3 && subType == MSG_SUBTYPE_URI) || (type == 4 && subType == MEDIA_SUBTYPE_FILE_PATH) ||
         (type == 0x7f && subType == END_INSTANCE_DEVICE_PATH_SUBTYPE);
}

// The generic form of a node without data.
std::string GenericText(uint8_t type, unsigned subType) {
  static const char *const names[] = {"", "HardwarePath", "AcpiPath", "Msg", "MediaPath", "BbsPath"};
  if (type >= 1 && type <= 5) return std::string(names[type]) + "(" + std::to_string(subType) + ")";
  return "Path(" + std::to_string(type) + "," + std::to_string(subType) + ")";
}

TEST_F(DevicePathBadInputTest, EveryKindAtEveryShortLengthStaysInsideTheNode) {
  for (uint8_t type : kTypes) {
    for (unsigned subType = 0; subType <= 0x20; ++subType) {
      for (size_t length = 4; length <= kMaxGarbageLength; ++length) {
        for (int fill = 0; fill < 3; ++fill) {
          SCOPED_TRACE(testing::Message() << "type " << int(type) << " subtype " << subType << " length " << length
                                          << " fill " << fill);
          const Bytes node = GarbageNode(type, uint8_t(subType), length, fill);
          const std::string text = TakeText(DevicePathNodeToText(AsPath(node), fill == 1, fill != 0));
          ASSERT_NE(text, "<null>");
          if (length == 4 && !HeaderOnlyKind(type, uint8_t(subType))) {
            EXPECT_EQ(text, GenericText(type, subType));
          }

          if (type == END_DEVICE_PATH_TYPE && subType == END_ENTIRE_DEVICE_PATH_SUBTYPE) continue;
          Bytes path = node;
          path.insert(path.end(), kEnd.begin(), kEnd.end());
          EXPECT_NE(TakeText(DevicePathToText(AsPath(path), fill == 1, fill != 0)), "<null>");
        }
      }
    }
  }
}

// The vendor GUIDs and RAM disk types that select a form of their own, with garbage after
// them at every length.
TEST_F(DevicePathBadInputTest, NamedGuidsWithGarbageStayInsideTheNode) {
  struct GuidKind {
    uint8_t type, subType;
    size_t guidOffset;
    const EFI_GUID *guid;
  };
  const GuidKind kinds[] = {
      {3, MSG_SUBTYPE_VENDOR, 4, &gEfiUartFlowControlGuid}, {3, MSG_SUBTYPE_VENDOR, 4, &gEfiSasDevicePathGuid},
      {3, MSG_SUBTYPE_VENDOR, 4, &gEfiPcAnsiGuid},          {3, MSG_SUBTYPE_VENDOR, 4, &gEfiDebugPortGuid},
      {4, MEDIA_SUBTYPE_RAM_DISK, 20, &gEfiVirtualCdGuid},
  };
  for (const GuidKind &kind : kinds) {
    for (size_t length = kind.guidOffset + sizeof(EFI_GUID); length <= kMaxGarbageLength; ++length) {
      for (int fill = 0; fill < 3; ++fill) {
        Bytes node = GarbageNode(kind.type, kind.subType, length, fill);
        memcpy(node.data() + kind.guidOffset, kind.guid, sizeof(EFI_GUID));
        EXPECT_NE(TakeText(DevicePathNodeToText(AsPath(node), false, true)), "<null>") << "length " << length;
      }
    }
  }
}

// Random node sequences, some cut at a random point: DevicePathIsValid with the buffer's size
// never reads past it, and a path it accepts converts without leaving the buffer either.
TEST_F(DevicePathBadInputTest, RandomPathsRespectTheSizeBound) {
  std::mt19937 random(20240607);
  std::uniform_int_distribution<int> byte(0, 255);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes stream;
    const int nodes = 1 + round % 5;
    for (int n = 0; n < nodes; ++n) {
      const uint8_t type = kTypes[byte(random) % 6];
      const size_t length = 4 + byte(random) % 48;
      Bytes node = GarbageNode(type, uint8_t(byte(random) % 0x20), length, 2);
      for (size_t i = 4; i < length; ++i) node[i] = uint8_t(byte(random));
      if (byte(random) < 16) node[2] = uint8_t(byte(random) % 4);  // a header shorter than itself
      stream.insert(stream.end(), node.begin(), node.end());
    }
    stream.insert(stream.end(), kEnd.begin(), kEnd.end());
    // Every other round keeps the whole stream, the others cut it anywhere.
    const size_t size = round % 2 == 0 ? stream.size() : 1 + size_t(byte(random) * 7) % stream.size();
    const Bytes cut(stream.begin(), stream.begin() + long(size));

    if (!DevicePathIsValid(AsPath(cut), cut.size())) continue;
    ++accepted;
    EXPECT_LE(DevicePathSize(AsPath(cut)), cut.size());
    EXPECT_NE(TakeText(DevicePathToText(AsPath(cut), round % 2, round % 3)), "<null>");
  }
  // The generator must reach the printers, not only the validity check.
  EXPECT_GT(accepted, 100);
}

}  // namespace
