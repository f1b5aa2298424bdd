// A value put into a statement on the real server, through a placeholder or
// through EscapeString, read back: its bytes as HEX() gives them, and how
// many rows of a table `people` (one VARBINARY column `name`) it matches.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "uMysqlClient.h"

namespace wirecask::test {

// The bytes as the server's HEX() writes them.
inline std::string SqlHex(const std::string& bytes) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(Digits[c >> 4]);
    out.push_back(Digits[c & 15]);
  }
  return out;
}

// The answer must be one row: a value that ran as SQL adds rows or fails.
inline void CheckValue(TMysqlClient& client, const std::string& value, int64_t matches, bool placeholder) {
  SCOPED_TRACE((placeholder ? "placeholder: " : "EscapeString: ") + SqlHex(value.substr(0, 40)));
  bool executed = false;
  std::unique_ptr<TMysqlResult> result;
  if (placeholder) {
    result = client.Query("SELECT HEX(?), (SELECT COUNT(*) FROM people WHERE name = ?)", {value, value}, true,
                          executed);
  } else {
    std::string escaped;
    ASSERT_TRUE(client.EscapeString(value, escaped)) << client.LastErrorNo() << " " << client.LastError();
    result = client.Query("SELECT HEX('" + escaped + "'), (SELECT COUNT(*) FROM people WHERE name = '" + escaped +
                              "')",
                          true, executed);
  }
  ASSERT_NE(result, nullptr) << client.LastErrorNo() << " " << client.LastError();
  ASSERT_EQ(result->RowsCount(), 1u);
  EXPECT_EQ(result->Value(0), SqlHex(value));
  int64_t count = -1;
  EXPECT_TRUE(result->GetInt64(1, count));
  EXPECT_EQ(count, matches);
}

}  // namespace wirecask::test
