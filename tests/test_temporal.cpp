// Dates and times read typed: the texts a server writes for DATE,
// DATETIME, TIMESTAMP and TIME, what is refused, and the values of a real
// server read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlClient_Temporal.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// Checks typed dates and times in three stages: the text parsers alone, then the columns of a real
// server's result, then values sent as placeholders and read back. The two Show helpers join the
// stages by turning a typed value into one fixed text, in which the fraction has six digits even
// when it is zero. A single string comparison therefore covers all the fields, and a field left
// over from an earlier read shows up as a difference.
std::string Show(const TMysqlDateTime& v) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%06u", v.Year, v.Month, v.Day, v.Hour, v.Minute,
                v.Second, v.Microsecond);
  return text;
}

// The sign comes from Negative and not from the hours, so minus one second still shows it:
// -0:00:01.000000. Hours are not padded, as they run from one digit to three here, while minutes
// and seconds take two.
std::string Show(const TMysqlTime& v) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%u:%02u:%02u.%06u", v.Negative ? "-" : "", v.Hours, v.Minute, v.Second,
                v.Microsecond);
  return text;
}

}  // namespace

TEST(Temporal, TextsTakenAndRefused) {
  struct Case {
    const char* Text;
    const char* DateTime;  // null: refused
    const char* Time;      // null: refused
  };
  // The rows sit on both sides of each limit: 838 hours are taken and 839 refused, six digits of
  // fraction are taken and seven refused. A short fraction counts from the left, so .1 is 100000
  // microseconds, not 1. Hours need at least two digits, which is why 1:00:00 is refused.
  const Case cases[] = {
      {"2024-02-29", "2024-02-29 00:00:00.000000", nullptr},
      {"2024-02-29 13:45:07", "2024-02-29 13:45:07.000000", nullptr},
      {"2024-02-29 13:45:07.1", "2024-02-29 13:45:07.100000", nullptr},
      {"2024-02-29 13:45:07.123456", "2024-02-29 13:45:07.123456", nullptr},
      {"0000-00-00 00:00:00", "0000-00-00 00:00:00.000000", nullptr},
      {"9999-12-31 23:59:59.999999", "9999-12-31 23:59:59.999999", nullptr},
      {"13:45:07", nullptr, "13:45:07.000000"},
      {"-838:59:59", nullptr, "-838:59:59.000000"},
      {"838:59:59.000001", nullptr, "838:59:59.000001"},
      {"00:00:00.5", nullptr, "0:00:00.500000"},
      {"-00:00:01", nullptr, "-0:00:01.000000"},
      // Refused by both.
      {"", nullptr, nullptr},
      {"2024-13-01", nullptr, nullptr},
      {"2024-01-32", nullptr, nullptr},
      {"2024-01-01 24:00:00", nullptr, nullptr},
      {"2024-01-01 23:60:00", nullptr, nullptr},
      {"2024-01-01 23:00:60", nullptr, nullptr},
      {"2024-01-01 23:00:00.", nullptr, nullptr},
      {"2024-01-01 23:00:00.1234567", nullptr, nullptr},
      {"2024-01-01T23:00:00", nullptr, nullptr},
      {"2024-01-01 23:00:00 ", nullptr, nullptr},
      {"24-01-01", nullptr, nullptr},
      {"839:00:00", nullptr, nullptr},
      {"1000:00:00", nullptr, nullptr},
      {"1:00:00", nullptr, nullptr},
      {"+12:00:00", nullptr, nullptr},
      {"12:0:00", nullptr, nullptr},
      {"12:00:00x", nullptr, nullptr},
      {"--12:00:00", nullptr, nullptr},
  };
  // Both parsers get each text, so a row that expects a date and time also checks that the time
  // parser refuses it, and the other way round.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TMysqlDateTime dateTime;
    // A year that no taken text gives. In 2024-13-01 the year is good and the month is not, so
    // finding 7 afterwards shows that a refusal leaves no half-read value behind.
    dateTime.Year = 7;
    const bool takenDateTime = ParseDateTimeText(c.Text, dateTime);
    EXPECT_EQ(takenDateTime, c.DateTime != nullptr);
    if (c.DateTime != nullptr) {
      EXPECT_EQ(Show(dateTime), c.DateTime);
    } else {
      EXPECT_EQ(dateTime.Year, 7);  // unchanged
    }
    TMysqlTime time;
    // The same mark for the hours: 12:00:00x goes wrong only after a complete time, and 7 must
    // still be there.
    time.Hours = 7;
    const bool takenTime = ParseTimeText(c.Text, time);
    EXPECT_EQ(takenTime, c.Time != nullptr);
    if (c.Time != nullptr) {
      EXPECT_EQ(Show(time), c.Time);
    } else {
      EXPECT_EQ(time.Hours, 7u);
    }
  }
}

// What the server writes for each type reads back typed, from a stored and
// a used result; NULL and the other kind are refused.
TEST(Temporal, ValuesOfARealServer) {
  WIRECASK_REQUIRE_SERVER();
  for (const bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    TMysqlClient client;
    ASSERT_TRUE(ConnectReal(client, false)) << client.LastError();
    bool executed = false;
    // The checks below go by column number, counted from 0: four dates or dates with times, two
    // times at 4 and 5, NULL at 6 and the zero date at 7. A column put in between shifts them.
    std::unique_ptr<TMysqlResult> result = client.Query(
        "SELECT DATE '2024-02-29', CAST('2024-02-29 13:45:07.123456' AS DATETIME(6)), "
        "CAST('1999-12-31 23:59:59.5' AS DATETIME(1)), TIMESTAMP '2038-01-19 03:14:07', "
        "CAST('-838:59:59.999999' AS TIME(6)), CAST('101:02:03' AS TIME), NULL, CAST('0000-00-00' AS DATE)",
        store, executed);
    ASSERT_NE(result, nullptr) << client.LastError();
    TMysqlDateTime dateTime;
    TMysqlTime time;
    ASSERT_TRUE(result->GetDateTime(0, dateTime));
    EXPECT_EQ(Show(dateTime), "2024-02-29 00:00:00.000000");
    ASSERT_TRUE(result->GetDateTime(1, dateTime));
    EXPECT_EQ(Show(dateTime), "2024-02-29 13:45:07.123456");
    ASSERT_TRUE(result->GetDateTime(2, dateTime));
    EXPECT_EQ(Show(dateTime), "1999-12-31 23:59:59.500000");
    // The variable still holds 500000 microseconds from column 2. This column has no fraction, so
    // the read must write a zero over them.
    ASSERT_TRUE(result->GetDateTime(3, dateTime));
    EXPECT_EQ(Show(dateTime), "2038-01-19 03:14:07.000000");
    ASSERT_TRUE(result->GetTime(4, time));
    EXPECT_EQ(Show(time), "-838:59:59.999999");
    // Here the leftovers are the minus sign and 999999 microseconds of column 4, and both must be
    // gone.
    ASSERT_TRUE(result->GetTime(5, time));
    EXPECT_EQ(Show(time), "101:02:03.000000");
    // Column 1 is a date with a time, column 5 a time alone: neither is converted to the other
    // kind. NULL in column 6 is refused by both readers.
    EXPECT_FALSE(result->GetTime(1, time));
    EXPECT_FALSE(result->GetDateTime(5, dateTime));
    EXPECT_FALSE(result->GetDateTime(6, dateTime));
    EXPECT_FALSE(result->GetTime(6, time));
    if (result->Value(7)) {  // the zero date, where the session's sql_mode lets it through
      ASSERT_TRUE(result->GetDateTime(7, dateTime));
      EXPECT_EQ(Show(dateTime), "0000-00-00 00:00:00.000000");
    }
    // The row view reads the same.
    for (TMysqlRowView row : *result) {
      EXPECT_TRUE(row.GetDateTime(1, dateTime));
      EXPECT_TRUE(row.GetTime(5, time));
    }
  }
}

// Dates and times as values of placeholders: written typed, the fraction
// only when there is one, read back the same from the server; a field out
// of range is refused before anything is sent.
TEST(Temporal, ValuesOfPlaceholdersRoundTrip) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  ASSERT_TRUE(ConnectReal(client, false)) << client.LastError();
  const TMysqlDateTime leap{2024, 2, 29, 13, 45, 7, 123456};
  const TMysqlDateTime midnight{1999, 12, 31, 0, 0, 0, 0};
  // The sign is the first field, then hours, minutes, seconds and microseconds, so this is
  // -838:59:59.
  const TMysqlTime most{true, 838, 59, 59, 0};
  const TMysqlTime half{false, 101, 2, 3, 500000};
  std::string sql;
  ASSERT_TRUE(client.FormatStatement("SELECT ?, ?, ?, ?", {leap, midnight, most, half}, sql)) << client.LastError();
  // A zero fraction is left out, but a zero time of day is not: midnight is written 00:00:00. Half
  // a second is written with all six digits, .500000, and the minus sign goes inside the quotes.
  EXPECT_EQ(sql,
            "SELECT TIMESTAMP'2024-02-29 13:45:07.123456', TIMESTAMP'1999-12-31 00:00:00', TIME'-838:59:59', "
            "TIME'101:02:03.500000'");
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = client.Query("SELECT ?, ?, ?, ?", {leap, midnight, most, half}, true, executed);
  ASSERT_NE(result, nullptr) << client.LastError();
  TMysqlDateTime dateTime;
  TMysqlTime time;
  ASSERT_TRUE(result->GetDateTime(0, dateTime));
  // Both sides go through Show, so a fraction that was left out of the literal compares as
  // .000000.
  EXPECT_EQ(Show(dateTime), Show(leap));
  ASSERT_TRUE(result->GetDateTime(1, dateTime));
  EXPECT_EQ(Show(dateTime), Show(midnight));
  ASSERT_TRUE(result->GetTime(2, time));
  EXPECT_EQ(Show(time), Show(most));
  ASSERT_TRUE(result->GetTime(3, time));
  EXPECT_EQ(Show(time), Show(half));

  struct Bad {
    const char* Name;
    TMysqlValue Value;
    const char* Why;
  };
  // Each value has a single field one step past its limit, such as hour 24 or 1000000
  // microseconds, and the rest in range, so the refusal can only come from that field.
  const Bad bad[] = {
      {"month 13", TMysqlDateTime{2024, 13, 1, 0, 0, 0, 0}, "a date and time with a field out of range"},
      {"hour 24", TMysqlDateTime{2024, 1, 1, 24, 0, 0, 0}, "a date and time with a field out of range"},
      {"a million microseconds", TMysqlDateTime{2024, 1, 1, 0, 0, 0, 1000000},
       "a date and time with a field out of range"},
      {"839 hours", TMysqlTime{false, 839, 0, 0, 0}, "a time with a field out of range"},
      {"minute 60", TMysqlTime{false, 1, 60, 0, 0}, "a time with a field out of range"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.Name);
    std::string out = "untouched";
    EXPECT_FALSE(client.FormatStatement("SELECT 1, ?", {b.Value}, out));
    // Dates and times share this number; the words looked for in the error text tell which kind
    // was refused.
    EXPECT_EQ(client.LastErrorNo(), 2063);
    EXPECT_NE(client.LastError().find(b.Why), std::string::npos) << client.LastError();
  }
}
