// What only the build without the SSL transport shows.
#include <gtest/gtest.h>

#include "uMysqlClient.h"

using namespace wirecask;

TEST(PlainBuild, UseSslStaysFalse) {
  EXPECT_FALSE(TMysqlClient::HasSsl());
  TMysqlClient client;
  client.SetUseSsl(true);
  EXPECT_FALSE(client.UseSsl());
}
