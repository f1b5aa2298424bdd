// Configure: every property from one text, as key=value pairs or a URL;
// texts that do not parse change nothing and never show the password.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// Every property Configure may write, in one text to compare.
std::string Properties(const TMysqlClient& c) {
  std::string out = "host=" + c.Host() + " port=" + std::to_string(c.Port()) + " user=" + c.User() +
                    " password=" + c.Password() + " db=" + c.Db() + " unix_socket=" + c.UnixSocket() +
                    " named_pipe=" + std::to_string(c.UseNamedPipe()) + " try_sockets=" +
                    std::to_string(c.TrySockets()) + " compress=" + std::to_string(c.Compress()) +
                    " compress_local=" + std::to_string(c.CompressLocal()) + " ssl=" + std::to_string(c.UseSsl()) +
                    " charset=" + c.CharacterSet() + " connect_timeout=" + std::to_string(c.ConnectTimeout()) +
                    " read_timeout=" + std::to_string(c.ReadTimeout()) + " write_timeout=" +
                    std::to_string(c.WriteTimeout()) + " call_timeout=" + std::to_string(c.CallTimeout()) +
                    " reconnect=" + std::to_string(c.ShouldReconnect()) + " client_flag=" +
                    std::to_string(c.ClientFlag()) + " secure_auth=" + std::to_string(c.SecureAuth()) +
                    " max_result_bytes=" + std::to_string(c.MaxResultBytes()) + " max_packet_size=" +
                    std::to_string(c.MaxPacketSize()) + " protocol41=" + std::to_string(c.Protocol41()) +
                    " multi_statements=" + std::to_string(c.MultiStatements()) + " allow_public_key_request=" +
                    std::to_string(c.AllowPublicKeyRequest());
#if defined(WIRECASK_WITH_SSL)
  out += " ssl_key=" + c.SslKey() + " ssl_cert=" + c.SslCert() + " ssl_ca=" + c.SslCa() +
         " ssl_capath=" + c.SslCaPath() + " ssl_cipher=" + c.SslCipher();
#endif
  for (const std::string& s : c.SessionInit()) out += " session_init=" + s;
  return out;
}

using Writes = std::function<void(TMysqlClient&)>;

struct Accepted {
  std::string Text;
  Writes Expected;  // the same through the property writers
};

}  // namespace

TEST(Configure, EveryFormItTakes) {
  const std::vector<Accepted> cases = {
      {"", [](TMysqlClient&) {}},
      {"host=db.example port=3307 user=app password='pa ss' db=shop",
       [](TMysqlClient& c) {
         c.SetHost("db.example");
         c.SetPort(3307);
         c.SetUser("app");
         c.SetPassword("pa ss");
         c.SetDb("shop");
       }},
      {"  user =bob \t password=''  ",
       [](TMysqlClient& c) {
         c.SetUser("bob");
         c.SetPassword("");
       }},
      {"password= user=bob", [](TMysqlClient& c) {
         c.SetPassword("");
         c.SetUser("bob");
       }},
      {"password='it\\'s \\\\ C:\\dir'", [](TMysqlClient& c) { c.SetPassword("it's \\ C:\\dir"); }},
      {"host=h:3308", [](TMysqlClient& c) {
         c.SetHost("h");
         c.SetPort(3308);
       }},
      {"host=[::1]:3310", [](TMysqlClient& c) {
         c.SetHost("::1");
         c.SetPort(3310);
       }},
      {"host=[::1]", [](TMysqlClient& c) { c.SetHost("::1"); }},
      {"host=fe80::1", [](TMysqlClient& c) { c.SetHost("fe80::1"); }},
      {"compress=0 compress_local=yes reconnect=off secure_auth=FALSE protocol41=on multi_statements=1 "
       "allow_public_key_request=true named_pipe=no try_sockets=1",
       [](TMysqlClient& c) {
         c.SetCompress(false);
         c.SetCompressLocal(true);
         c.SetShouldReconnect(false);
         c.SetSecureAuth(false);
         c.SetProtocol41(true);
         c.SetMultiStatements(true);
         c.SetAllowPublicKeyRequest(true);
         c.SetUseNamedPipe(false);
         c.SetTrySockets(true);
       }},
      {"connect_timeout=5 read_timeout=7 write_timeout=9 call_timeout=11 max_result_bytes=1000000 "
       "max_packet_size=1048576 client_flag=0x2085",
       [](TMysqlClient& c) {
         c.SetConnectTimeout(5);
         c.SetReadTimeout(7);
         c.SetWriteTimeout(9);
         c.SetCallTimeout(11);
         c.SetMaxResultBytes(1000000);
         c.SetMaxPacketSize(1048576);
         c.SetClientFlag(0x2085);
       }},
      {"charset=utf8mb4 unix_socket=/tmp/x.sock client_flag=8325 database=other",
       [](TMysqlClient& c) {
         c.SetCharacterSet("utf8mb4");
         c.SetUnixSocket("/tmp/x.sock");
         c.SetClientFlag(8325);
         c.SetDb("other");
       }},
      {"session_init='SET @a = 1' session_init='SET time_zone = \\'+00:00\\''",
       [](TMysqlClient& c) { c.SetSessionInit({"SET @a = 1", "SET time_zone = '+00:00'"}); }},
      {"port=3307 port=3308", [](TMysqlClient& c) { c.SetPort(3308); }},  // the last one stands
      {"mysql://app:p%40ss%20w%3A@db.example:3307/shop?compress=0&read_timeout=3",
       [](TMysqlClient& c) {
         c.SetUser("app");
         c.SetPassword("p@ss w:");
         c.SetHost("db.example");
         c.SetPort(3307);
         c.SetDb("shop");
         c.SetCompress(false);
         c.SetReadTimeout(3);
       }},
      {"mysql://[::1]:3310/db%20x", [](TMysqlClient& c) {
         c.SetHost("::1");
         c.SetPort(3310);
         c.SetDb("db x");
       }},
      {"MySQL://u@h", [](TMysqlClient& c) {
         c.SetUser("u");
         c.SetHost("h");
       }},
      {"mariadb://h/?session_init=SET%20%40a%20%3D%201", [](TMysqlClient& c) {
         c.SetHost("h");
         c.SetSessionInit({"SET @a = 1"});
       }},
#if defined(WIRECASK_WITH_SSL)
      {"ssl=1 ssl_ca=/c/ca.pem ssl_cert=/c/c.pem ssl_key=/c/k.pem ssl_capath=/c ssl_cipher=ECDHE-RSA-AES128-GCM-SHA256",
       [](TMysqlClient& c) {
         c.SetUseSsl(true);
         c.SetSslCa("/c/ca.pem");
         c.SetSslCert("/c/c.pem");
         c.SetSslKey("/c/k.pem");
         c.SetSslCaPath("/c");
         c.SetSslCipher("ECDHE-RSA-AES128-GCM-SHA256");
       }},
#else
      {"ssl=0", [](TMysqlClient& c) { c.SetUseSsl(false); }},
#endif
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.Text);
    TMysqlClient configured;
    EXPECT_TRUE(configured.Configure(c.Text)) << configured.LastError();
    EXPECT_EQ(configured.LastErrorNo(), 0);
    TMysqlClient expected;
    c.Expected(expected);
    EXPECT_EQ(Properties(configured), Properties(expected));
  }
}

// An unknown key or a value that does not parse: false, 2070 naming the
// key, nothing changed, and never the password (nor text that could be a
// part of it) in the error.
TEST(Configure, RefusedTextsChangeNothingAndShowNoPassword) {
  struct Refused {
    std::string Text;
    std::string Named;  // in the error's text
  };
  const std::vector<Refused> cases = {
      {"colour=blue password=s3cr3t", "'colour'"},
      {"password=s3cr3t colour=blue", "behind 'password'"},
      {"password=s3cr3t port=0", "'port'"},
      {"port=65536 password=s3cr3t", "'port'"},
      {"port=12ab", "'port'"},
      {"port=", "'port'"},
      {"compress=maybe password=s3cr3t", "'compress'"},
      {"read_timeout=-1", "'read_timeout'"},
      {"read_timeout=4294967296", "'read_timeout'"},
      {"max_packet_size=1k", "'max_packet_size'"},
      {"client_flag=0xZZ", "'client_flag'"},
      {"charset=utf8;DROP", "'charset'"},
      {"host=", "'host'"},
      {"host=a:1,b:2", "'host'"},
      {"host=[::1", "'host'"},
      {"host=[::1]x", "'host'"},
      {"host=h:99999", "'host'"},
      {"password='s3cr3t", "'password'"},
      {"password='s3cr3t'x", "'password'"},
      {"user=bob s3cr3t", "character 10"},
      {"password= s3cr3t", "character 11"},  // an empty password, then a word that is no pair
      {"password=my s3cr3t=x", "behind 'password'"},
      {"=s3cr3t", "character 1"},
      {"mysql://u:s3cr3t@h:notaport/db", "'host'"},
      {"mysql://u:s3%ZZcr3t@h", "'password'"},
      {"mysql://u:s3cr3t@h/db?colour=1", "'colour'"},
      {"mysql://u:s3cr3t@h/db?nokey", "query"},
#if !defined(WIRECASK_WITH_SSL)
      {"ssl=1", "no TLS"},
      {"ssl_ca=/c/ca.pem", "no TLS"},
#endif
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.Text);
    TMysqlClient client;
    ASSERT_TRUE(client.Configure("host=before port=3333 user=old password=old db=kept read_timeout=4"));
    const std::string before = Properties(client);
    EXPECT_FALSE(client.Configure(c.Text));
    EXPECT_EQ(client.LastErrorNo(), WcBadConfiguration);
    EXPECT_NE(client.LastError().find(c.Named), std::string::npos) << client.LastError();
    EXPECT_EQ(client.LastError().find("s3cr3t"), std::string::npos) << client.LastError();
    EXPECT_EQ(client.LastError().substr(0, 11), "Configure: ");
    EXPECT_EQ(Properties(client), before);
  }
}

// The keys the README lists, each taken with a value of its kind.
TEST(Configure, EveryListedKey) {
  const char* keys[] = {
      "host=h",          "port=1",         "user=u",           "password=p",         "db=d",
      "database=d",      "unix_socket=/s", "named_pipe=1",     "try_sockets=1",      "compress=0",
      "compress_local=1", "ssl=0",         "charset=latin1",   "connect_timeout=1",  "read_timeout=1",
      "write_timeout=1", "call_timeout=1", "reconnect=0",      "client_flag=1",      "secure_auth=0",
      "max_result_bytes=1", "max_packet_size=65536", "protocol41=1", "multi_statements=1",
      "allow_public_key_request=1", "session_init='SET @a = 1'",
#if defined(WIRECASK_WITH_SSL)
      "ssl_key=k",       "ssl_cert=c",     "ssl_ca=a",         "ssl_capath=p",       "ssl_cipher=x",
#endif
  };
  for (const char* text : keys) {
    TMysqlClient client;
    EXPECT_TRUE(client.Configure(text)) << text << ": " << client.LastError();
  }
}

// A URL to the real server connects, and a text that does not parse
// leaves the open connection open.
TEST(Configure, ConnectsToTheRealServer) {
  WIRECASK_REQUIRE_SERVER();
  const RealServer& server = RealServer::Get();
  TMysqlClient client;
  ASSERT_TRUE(client.Configure("mysql://" + std::string(NewUser) + ":" + NewPassword + "@" + server.Host + ":" +
                               std::to_string(server.Port) + "/" + server.Db + "?compress=0&protocol41=" +
                               (server.Layout41 ? "1" : "0")))
      << client.LastError();
  ASSERT_TRUE(client.Connect()) << client.LastError();
  EXPECT_EQ(QueryValue(client, "SELECT DATABASE()"), server.Db);
  EXPECT_EQ(QueryValue(client, "SELECT SUBSTRING_INDEX(USER(), '@', 1)"), NewUser);
  EXPECT_FALSE(client.Configure("port=none"));
  EXPECT_TRUE(client.Connected());
  EXPECT_TRUE(client.Configure("read_timeout=30"));
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(QueryValue(client, "SELECT 1"), "1");
}
