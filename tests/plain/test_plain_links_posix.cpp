// The libraries the build without the SSL transport loads on Linux (on
// Windows SHA-1 comes from the system and nothing of OpenSSL is linked).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

// The SHA-1 of the password answer comes from libcrypto; libssl is never
// part of this build.
TEST(PlainBuild, LinksLibcryptoButNoLibssl) {
  std::ifstream maps("/proc/self/maps");
  ASSERT_TRUE(maps.good());
  bool crypto = false, ssl = false;
  for (std::string line; std::getline(maps, line);) {
    crypto = crypto || line.find("/libcrypto.so") != std::string::npos;
    ssl = ssl || line.find("/libssl.so") != std::string::npos;
  }
  EXPECT_TRUE(crypto);
  EXPECT_FALSE(ssl);
}
