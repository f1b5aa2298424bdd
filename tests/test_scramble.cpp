// The password scramble of the protocol version 10 login.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ClientSessions.h"
#include "sha1.h"
#include "uMysqlClient.h"
#include "uMysqlScramble.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// A second, deliberately different rendering of the algorithm: 64-bit
// arithmetic masked at the end, and the product with 31 formed in long double.
struct Ref {
  static void Hash(const std::string& text, uint64_t& h0, uint64_t& h1) {
    uint64_t nr = 1345345333, add = 7, nr2 = 0x12345671;
    for (unsigned char b : text) {
      if (b == 0) break;
      if (b == ' ' || b == '\t') continue;
      nr ^= ((nr & 63) + add) * b + (nr << 8);
      nr2 += (nr2 << 8) ^ nr;
      add += b;
    }
    h0 = nr & 0x7FFFFFFF;
    h1 = nr2 & 0x7FFFFFFF;
  }
  static std::string Scramble(const std::string& password, const std::string& message) {
    if (password.empty() || message.empty()) return "";
    const uint64_t mod = 1073741823;
    uint64_t p0, p1, m0, m1;
    Hash(password, p0, p1);
    Hash(message, m0, m1);
    uint64_t s1 = (p0 ^ m0) % mod, s2 = (p1 ^ m1) % mod;
    auto next = [&] {
      s1 = (s1 * 3 + s2) % mod;
      s2 = (s1 + s2 + 33) % mod;
      return static_cast<double>(s1) / static_cast<double>(mod);
    };
    std::string out;
    for (size_t i = 0; i < message.size(); ++i)
      out.push_back(static_cast<char>(floorl(static_cast<long double>(next()) * 31) + 64));
    const auto extra = static_cast<char>(floorl(static_cast<long double>(next()) * 31));
    for (char& c : out) c = static_cast<char>(c ^ extra);
    return out;
  }
};

}  // namespace

TEST(HashPassword, EmptyTextGivesTheStartingValues) {
  const TPasswordHash h = HashPassword("");
  EXPECT_EQ(h.Hash0, 1345345333u);
  EXPECT_EQ(h.Hash1, 0x12345671u);
}

TEST(HashPassword, KnownValuesAndIgnoredBlanks) {
  struct Case {
    std::string Text;
    uint32_t Hash0, Hash1;
  };
  // Worked out by hand from the algorithm (and, for "oldpass", the value the
  // server's OLD_PASSWORD() shows, see the real-server test below).
  const Case cases[] = {
      {"a", 0x60671C89, 0x6665C3FA},
      {"oldpass", 0x46A00D70, 0x7E8EEBF0},
      {"old pass", 0x46A00D70, 0x7E8EEBF0},
      {" \to l\td p a s s\t ", 0x46A00D70, 0x7E8EEBF0},
      {"pass word", 0x5D2E1939, 0x3CC5EF67},
      {"\tx y", 0x07615CE1, 0x4912A867},
      {"   ", 1345345333u, 0x12345671u},
      {std::string("oldpass\0tail", 12), 0x46A00D70, 0x7E8EEBF0},  // stops at the zero byte
  };
  for (const Case& c : cases) {
    const TPasswordHash h = HashPassword(c.Text);
    EXPECT_EQ(h.Hash0, c.Hash0) << '"' << c.Text << '"';
    EXPECT_EQ(h.Hash1, c.Hash1) << '"' << c.Text << '"';
  }
}

TEST(HashPassword, HighBytesCountAsUnsigned) {
  uint64_t h0, h1;
  const std::string text = "\xff\x80z\xe9";
  Ref::Hash(text, h0, h1);
  EXPECT_EQ(HashPassword(text).Hash0, h0);
  EXPECT_EQ(HashPassword(text).Hash1, h1);
}

TEST(NextRandom, StepsBothSeedsModuloTheModulus) {
  const uint32_t m = 1073741823;
  TRandomState s{m - 1, m - 1};
  EXPECT_EQ(NextRandom(s), static_cast<double>(m - 4) / m);
  EXPECT_EQ(s.Seed1, m - 4);
  EXPECT_EQ(s.Seed2, 28u);
  TRandomState z{0, 0};
  EXPECT_EQ(NextRandom(z), 0.0);
  EXPECT_EQ(z.Seed2, 33u);
}

TEST(Scramble, KnownAnswers) {
  struct Case {
    std::string Password, Challenge, Answer;
  };
  const Case cases[] = {
      {"oldpass", "abcdefgh", "Z@EJTTZY"},
      {"oldpass", "ABCDEFGH", "AOCVPW[W"},
      {"pw", "abcdefgh", "XXFDKSXF"},
      {"secret", "12345", "\\UQQE"},         // a 5-character challenge: 5 characters
      {"   ", "abcdefgh", "F\\IGU^RO"},      // all blanks: scrambled with the empty hash
      {"\xff\x80z", "~~~~~~~~", "WTOROWZ^"},
      // Seeds where r * 31 rounded to double would reach the next whole
      // number: only the exact product gives these answers (first
      // character, and the final xor of every character).
      {"p1054312", "abcdefgh", "UIHXKH_X"},
      {"p20221671", "abcdefgh", "LSZV[BZB"},
  };
  for (const Case& c : cases) EXPECT_EQ(Scramble(c.Password, c.Challenge), c.Answer) << c.Password;
}

TEST(Scramble, EmptyPasswordOrChallengeGivesNothing) {
  EXPECT_EQ(Scramble("", "abcdefgh"), "");
  EXPECT_EQ(Scramble("oldpass", ""), "");
  EXPECT_EQ(Scramble("", ""), "");
}

TEST(Scramble, AgreesWithAnIndependentRenderingAndStaysInRange) {
  const std::string passwords[] = {"a", "oldpass", " x ", "\t", "long password with blanks",
                                   "\x01\x7f\x80\xfe", "0123456789012345678901234567890123456789"};
  const std::string challenges[] = {"abcdefgh", "A", "zz", "12345", "~~~~~~~~", "\x7f\x01@#$%^&",
                                    "        "};
  for (const std::string& p : passwords) {
    for (const std::string& m : challenges) {
      const std::string answer = Scramble(p, m);
      ASSERT_EQ(answer.size(), m.size()) << p << " / " << m;
      EXPECT_EQ(answer, Ref::Scramble(p, m)) << p << " / " << m;
      for (unsigned char c : answer) {
        EXPECT_GE(c, 64);
        EXPECT_LE(c, 95);
      }
    }
  }
}

// The server's own hash of the old-style password is the pair above, written
// as 16 hex digits.
TEST(HashPassword, MatchesTheServersOldPassword) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  AimAtReal(client, NoPassUser, "", false);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  char expected[17];
  const TPasswordHash h = HashPassword(OldPassword);
  std::snprintf(expected, sizeof expected, "%08x%08x", h.Hash0, h.Hash1);
  EXPECT_EQ(QueryValue(client, std::string("SELECT OLD_PASSWORD('") + OldPassword + "')"), expected);
}

// ---------------------------------------------------------------------------
// The 20-byte answer of current servers.

TEST(Scramble41, KnownAnswers) {
  // Computed apart from this library (Python's hashlib); blanks count here.
  struct Case {
    std::string Password, Challenge, AnswerHex;
  };
  const Case cases[] = {
      {"newpass", "ABCDEFGHijklmnopqrst", "36 0E D7 EE 2C CA 52 86 05 29 2B AB 35 6B 86 8F FB 5F 64 5D"},
      {"pw", "abcdefgh12345678abcd", "39 AD BA 9F 3B 1B CD 0E 56 7A 1E 99 9E D3 D1 A5 F6 42 2B 63"},
      {"\xffx y", "~~~~~~~~~~~~~~~~~~~~", "8B FF 27 8B 39 39 89 C9 F5 29 E4 EA 2D 6B 93 E9 0C E1 B4 7C"},
  };
  for (const Case& c : cases) {
    std::string answer;
    ASSERT_TRUE(Scramble41(c.Password, c.Challenge, answer)) << c.Password;
    EXPECT_EQ(Hex(ToBytes(answer)), c.AnswerHex) << c.Password;
  }
}

TEST(Scramble41, EmptyPasswordAnswersNothingAndOnlyA20ByteChallengeIsAnswered) {
  struct Case {
    std::string Password, Challenge;
    bool Answered;
  };
  const Case cases[] = {
      {"", "ABCDEFGHijklmnopqrst", true},
      {"newpass", "", false},
      {"newpass", "abcdefgh", false},
      {"newpass", "ABCDEFGHijklmnopqrs", false},
      {"newpass", "ABCDEFGHijklmnopqrstu", false},
  };
  for (const Case& c : cases) {
    std::string answer = "untouched";
    EXPECT_EQ(Scramble41(c.Password, c.Challenge, answer), c.Answered) << c.Challenge;
    if (c.Answered) {
      EXPECT_EQ(answer, "");
    }
  }
}

// The digest behind the answer agrees with the server's SHA1(), and twice
// applied to the password with the account hash the server stores.
TEST(Sha1, AgreesWithTheServer) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  AimAtReal(client, NoPassUser, "", false);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  auto hex = [](const platform::TSha1Digest& d) {
    std::string out;
    char two[3];
    for (uint8_t b : d) {
      std::snprintf(two, sizeof two, "%02X", b);
      out += two;
    }
    return out;
  };
  for (const std::string& text : {std::string(), std::string("abc"), std::string(NewPassword), std::string(200, 'z')}) {
    platform::TSha1Digest d{};
    ASSERT_TRUE(platform::Sha1(text.data(), text.size(), d));
    EXPECT_EQ(QueryValue(client, "SELECT UPPER(SHA1('" + text + "'))"), hex(d)) << text;
  }
  platform::TSha1Digest once{}, twice{};
  ASSERT_TRUE(platform::Sha1(NewPassword, std::strlen(NewPassword), once));
  ASSERT_TRUE(platform::Sha1(once.data(), once.size(), twice));
  EXPECT_EQ(QueryValue(client, std::string("SELECT PASSWORD('") + NewPassword + "')"), "*" + hex(twice));
}
