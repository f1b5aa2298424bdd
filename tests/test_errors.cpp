// The client error table and the filling of its texts.
#include <gtest/gtest.h>

#include "uMysqlErrors.h"

using namespace wirecask;

TEST(ClientErrorTable, IsIndexedByNumberMinus2000) {
  EXPECT_STREQ(ClientErrorText(2000), "Unknown MySQL error");
  EXPECT_STREQ(ClientErrorText(2020), "Got packet bigger than 'max_allowed_packet'");
  // The comparison is exact, so the two blanks after the semicolon belong to the text.
  EXPECT_STREQ(ClientErrorText(2014), "Commands out of sync;  You can't run this command now");
  // A number without a text gives an empty string, not null, which EXPECT_STREQ would tell apart
  // from "".
  EXPECT_STREQ(ClientErrorText(1999), "");
  EXPECT_STREQ(ClientErrorText(2021), "");
}

TEST(ClientErrorTable, HostIsCutTo64CharactersInThe2003Text) {
  const std::string host(100, 'h');
  // Of the 100 characters 64 remain, and the closing quote and the number still follow them.
  const std::string text = FormatError(ClientErrorText(2003), host.c_str(), 111);
  EXPECT_EQ(text, "Can't connect to MySQL server on '" + std::string(64, 'h') + "' (111)");
}

TEST(ClientErrorTable, PipeTextsCutHostAndPipe) {
  // Both lengths exceed their own limits, 70 over 64 and 40 over 32, so swapped limits would show.
  const std::string host(70, 'a'), pipe(40, 'p');
  EXPECT_EQ(FormatError(ClientErrorText(2017), host.c_str(), pipe.c_str(), 2u),
            "Can't open named pipe to host: " + std::string(64, 'a') + "  pipe: " + std::string(32, 'p') + " (2)");
}
