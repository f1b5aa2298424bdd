// The window's Unicode text on a connection: UTF-8 with utf8mb4 on a server
// that knows it, Latin-1 on a latin1 one, and a text the connection's
// character set cannot hold refused before anything is sent.
#include <string>
#include <vector>

#include "ConnectionText.h"
#include "DemoTest.h"
#include "ScriptedPeer.h"

using namespace wirecask::test;

namespace {

const std::string Cafe = "caf\xC3\xA9 \xE2\x98\x95";  // "café ☕"
const std::string Refused = "not sent: latin1 cannot hold every character of the text";

}  // namespace

TEST(ConnectionText, CodecsAndTheVersionsThatKnowUtf8mb4) {
  struct Codec {
    std::string Name;
    uint32_t Language;
    TTextCodec Expected;
  };
  const Codec codecs[] = {
      {"utf8mb4", 0, TTextCodec::Utf8}, {"UTF8", 0, TTextCodec::Utf8},      {"utf8mb3", 0, TTextCodec::Utf8},
      {"latin1", 0, TTextCodec::Latin1}, {"cp1251", 0, TTextCodec::Ascii},   {"", 8, TTextCodec::Latin1},
      {"", 33, TTextCodec::Utf8},        {"", 45, TTextCodec::Utf8},         {"", 0, TTextCodec::Ascii},
      {"", 51, TTextCodec::Ascii},
  };
  for (const Codec& c : codecs) {
    SCOPED_TRACE(c.Name + "/" + std::to_string(c.Language));
    EXPECT_EQ(c.Name.empty() ? CodecOfLanguage(c.Language) : CodecOfName(c.Name), c.Expected);
  }
  struct Text {
    std::string Window;
    TTextCodec Codec;
    std::optional<std::string> Sent;
  };
  const Text texts[] = {
      {Cafe, TTextCodec::Utf8, Cafe},
      {"caf\xC3\xA9", TTextCodec::Latin1, std::string("caf\xE9")},
      {Cafe, TTextCodec::Latin1, std::nullopt},
      {"\xF0\x9F\x98\x80", TTextCodec::Latin1, std::nullopt},  // beyond the first plane
      {"caf\xC3\xA9", TTextCodec::Ascii, std::nullopt},
      {"plain", TTextCodec::Ascii, std::string("plain")},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.Window + " in " + CodecName(t.Codec));
    EXPECT_EQ(ToConnection(t.Window, t.Codec), t.Sent);
    if (t.Sent) {
      EXPECT_EQ(FromConnection(*t.Sent, t.Codec), t.Window);
    }
  }
  struct Version {
    const char* Text;
    bool Knows;
  };
  const Version versions[] = {{"3.23.58-fake", false}, {"5.5.2-m2", false}, {"5.5.3-m3", true},
                              {"5.5.5-10.11.19-MariaDB-0+deb12u1", true}, {"5.1.73", false},
                              {"8.0.36", true}, {"", false}, {"x", false}};
  for (const Version& v : versions) EXPECT_EQ(KnowsUtf8mb4(v.Text), v.Knows) << v.Text;
}

// A 3.23 server of language 8: the window's text goes out as Latin-1 and
// comes back shown as typed; a text beyond Latin-1 is refused, and so is a
// user name beyond ASCII before any greeting has named a character set.
TEST_F(DemoWindowTest, Latin1ServerGetsLatin1AndNothingItCannotHold) {
  GreetingSpec spec;
  spec.Capabilities = 0x000C;
  spec.Language = 8;
  ScriptedPeer server({{Greet(spec), Login(), AnswerEach([](const Received& r) {
                          if (r.Payload[0] != 3) return std::vector<Bytes>{OkPacket()};
                          return std::vector<Bytes>{{1}, FieldPacket("t", "caf\xE9", 20, 254, 0, 0), EndMarker(),
                                                    RowPacket({"caf\xE9"}), EndMarker()};
                        })}});
  const std::string port = std::to_string(server.Port());
  EXPECT_EQ(ConnectTo("127.0.0.1", port, "jos\xC3\xA9"),
            std::vector<std::string>{"error on connect: not sent: ASCII cannot hold every character of the text"});
  EXPECT_EQ(Form->Label24->Caption(), "Connected: false");
  ASSERT_EQ(ConnectTo("127.0.0.1", port, "u"), std::vector<std::string>{"connected ok!"});
  EXPECT_EQ(Form->Label21->Caption(), "Server Language: 8");

  EXPECT_EQ(Click(Form->Button16, {"SELECT 'caf\xC3\xA9'"}), std::vector<std::string>{"query: OK - result stored"});
  EXPECT_EQ(Click(Form->Button23, {"0"}), std::vector<std::string>{"Field value[0] is: caf\xC3\xA9"});
  EXPECT_EQ(Click(Form->Button24, {"0"}), std::vector<std::string>{"Field def[0] is: caf\xC3\xA9"});
  EXPECT_EQ(Click(Form->Button16, {"SELECT '" + Cafe + "'"}), std::vector<std::string>{"query: failed |" + Refused});
  EXPECT_EQ(Click(Form->Button5, {Cafe}), std::vector<std::string>{"select db: failed |" + Refused});
  Click(Form->Button2);  // disconnect

  server.Join();
  std::vector<Bytes> commands;
  for (const Received& r : server.Packets(0)) commands.push_back(r.Payload);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], ToBytes("\x03SELECT 'caf\xE9'"));
  EXPECT_EQ(commands[1], Bytes{1});
}

// The real server knows utf8mb4: the text goes into a utf8mb4 column as its
// UTF-8 bytes and is shown back as typed, while the label keeps the greeting's
// language.
TEST_F(ServerWindowTest, UnicodeTextRoundTripsThroughAUtf8mb4Column) {
  Connect();
  EXPECT_EQ(Form->Label21->Caption(), "Server Language: 8");
  const std::string table =
      std::string("wc_demo_cs_") + (wirecask::TMysqlClient::HasSsl() ? "s" : "p") + std::to_string(::getpid());
  const std::vector<std::string> executed{"query: OK - executed"};
  ASSERT_EQ(Query("CREATE TABLE " + table + " (c VARCHAR(20) CHARACTER SET utf8mb4)"), executed);
  EXPECT_EQ(Query("INSERT INTO " + table + " VALUES ('" + Cafe + "')"), executed);
  EXPECT_EQ(Query("SELECT c, HEX(c), '" + Cafe + "' FROM " + table), std::vector<std::string>{"query: OK - result stored"});
  EXPECT_EQ(Click(Form->Button23, {"0"}), std::vector<std::string>{"Field value[0] is: " + Cafe});
  EXPECT_EQ(Click(Form->Button23, {"1"}), std::vector<std::string>{"Field value[1] is: 636166C3A920E29895"});
  EXPECT_EQ(Click(Form->Button24, {"2"}), std::vector<std::string>{"Field def[2] is: " + Cafe});
  ShowTab(Form->TabSheet4);
  EXPECT_EQ(Form->StringGrid2->Cells(1, 1), Cafe);
  EXPECT_EQ(Form->StringGrid2->Cells(3, 1), Cafe);
  ShowTab(Form->TabSheet2);
  EXPECT_EQ(Query("DROP TABLE " + table), executed);
}

// A "Connect" that stops before connecting leaves the open utf8mb4 connection
// as it was, and the window's text with it; the login's own texts are still
// those of the greeting's latin1.
TEST_F(ServerWindowTest, AConnectThatStopsEarlyKeepsTheConnectionsCharacterSet) {
  Connect();
  const struct {
    std::string Port;
    std::string User;
    std::string Message;
  } stops[] = {
      {"70000", "wc_demo", "error on connect: Port 70000 is outside 1-65535: nothing was connected"},
      {"", "wc_demo", "'' is not a valid integer value"},
      {Server.Port, "\xE2\x98\x95", "error on connect: " + Refused},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.Message);
    Form->Edit2->SetText(stop.Port);
    Form->Edit3->SetText(stop.User);
    EXPECT_EQ(Click(Form->Button1), std::vector<std::string>{stop.Message});
    EXPECT_EQ(Query("SELECT HEX('" + Cafe + "'), '" + Cafe + "'"), std::vector<std::string>{"query: OK - result stored"});
    EXPECT_EQ(Click(Form->Button23, {"0"}), std::vector<std::string>{"Field value[0] is: 636166C3A920E29895"});
    EXPECT_EQ(Click(Form->Button23, {"1"}), std::vector<std::string>{"Field value[1] is: " + Cafe});
    EXPECT_EQ(Form->Label24->Caption(), "Connected: true");
    Form->Edit2->SetText(Server.Port);
    Form->Edit3->SetText("wc_demo");
  }
}
