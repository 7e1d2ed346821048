// DebugPrint: ASCII formats handed to the sink as UTF-16 text, cut to the message limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/Debug.h"

namespace {

// Checks DebugPrint through a sink that records each message's level and text in a shared list.
// SetUp empties the list and installs the sink; TearDown removes it, so no later test reaches it.
struct Message {
  UINTN Level;
  std::u16string Text;
};
std::vector<Message> gMessages;

// The text is copied into a string, so a record does not depend on the caller's buffer.
void CaptureSink(UINTN Level, const CHAR16 *Text) { gMessages.push_back({Level, Text}); }

class DebugPrintTest : public testing::Test {
 protected:
  void SetUp() override {
    gMessages.clear();
    gDebugSink = CaptureSink;
  }
  void TearDown() override { gDebugSink = nullptr; }
};

TEST_F(DebugPrintTest, FormatsIntoTheSink) {
  DebugPrint(DEBUG_NET, "%a: %r (%d)\n", "Ip4Input", EFI_NOT_FOUND, -3);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0].Level, DEBUG_NET);
  EXPECT_EQ(gMessages[0].Text, u"Ip4Input: Not Found (-3)\r\n");
}

TEST_F(DebugPrintTest, LongMessageIsCutAndTerminated) {
  const std::string longText(1000, 'x');
  DebugPrint(DEBUG_INFO, "%a", longText.c_str());
  ASSERT_EQ(gMessages.size(), 1u);
  // Of 1000 characters 255 remain, and the copy ends there only because a terminator follows them.
  EXPECT_EQ(gMessages[0].Text, std::u16string(255, u'x'));
}

TEST_F(DebugPrintTest, NoSinkNoMessage) {
  gDebugSink = nullptr;
  DebugPrint(DEBUG_ERROR, "%a", "dropped");
  EXPECT_TRUE(gMessages.empty());
}

}  // namespace
