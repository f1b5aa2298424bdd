// The scripted peer of the tests: a fake server that accepts connections on
// a loopback port (or a local socket) one after another and runs the script
// of each on a thread of its own, while the test drives the client. A
// script is a list of steps: the greeting and the login, answers to
// commands, and faults (a hang-up, a reset, a stall, raw or partial bytes).
// Everything the client sent is kept byte for byte, per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "FakeServer.h"

namespace wirecask::test {

// Greeting capabilities without compression: long flag and connect with db.
inline constexpr uint16_t PlainCaps = 0x000C;

// Long flag and connect-with-db, no compression; the thread id as given.
inline GreetingSpec PlainGreeting(uint32_t threadId = 42) {
  GreetingSpec g;
  g.Capabilities = PlainCaps;
  g.ThreadId = threadId;
  return g;
}

// A greeting with these capabilities and status flags.
inline GreetingSpec GreetingWith(uint16_t capabilities, uint16_t status = 2) {
  GreetingSpec g = PlainGreeting();
  g.Capabilities = capabilities;
  g.Status = status;
  return g;
}

// One packet as the peer received it.
struct Received {
  uint8_t Seq = 0;
  Bytes Payload;
};

// What one connection's client sent: the login reply, every packet the
// steps read after it (commands, answers to a switch, uploaded data), and
// the bytes that TakeRest read as they came.
struct ConnectionRecord {
  Received LoginReply;
  std::vector<Received> Packets;
  Bytes Rest;
};

// The server side of one scripted connection (runs on the peer's thread).
class Peer {
 public:
  Peer(FakeConnection& conn, ConnectionRecord& record, std::mutex& lock)
      : Conn(conn), FRecord(record), FLock(lock) {}

  // Reads one packet and records it; the next packet sent follows its
  // number. False once the client has closed.
  bool Read(Bytes* payload = nullptr);
  // Reads the login reply into the record (not among the packets).
  bool ReadLoginReply();
  // Reads to the end of the stream into the record's bytes.
  void ReadRest();
  void Send(const Bytes& payload) { Conn.SendPacket(Seq++, payload); }

  FakeConnection& Conn;
  uint8_t Seq = 0;  // of the next packet sent

 private:
  ConnectionRecord& FRecord;
  std::mutex& FLock;
};

using Step = std::function<void(Peer&)>;
using Script = std::vector<Step>;

// The greeting, as packet 0.
Step Greet(const GreetingSpec& spec = PlainGreeting());
// Any bytes as the greeting's packet (a cut or broken greeting).
Step GreetWith(const Bytes& body);
// Reads the login reply and answers it (OK unless told otherwise).
Step Login(const Bytes& answer = OkPacket());
// Reads the login reply without answering it.
Step TakeLoginReply();
// Greeting, the login reply, OK.
inline Script LogIn(const GreetingSpec& spec = PlainGreeting()) { return {Greet(spec), Login()}; }

// Reads one command and answers it with `packets`.
Step Answer(std::vector<Bytes> packets);
// Sends `packets` without reading first (they continue the last answer).
Step Then(std::vector<Bytes> packets);
// Reads one packet without answering it (a command whose answer is lost
// when a hang-up follows).
Step Take();
// Answers every command with the packets `answer` gives for it (numbered
// from the command's sequence number on), until the client sends the quit
// or closes.
using Answerer = std::function<std::vector<Bytes>(const Received&)>;
Step AnswerEach(Answerer answer);
// An OK packet for every command.
inline std::vector<Bytes> AlwaysOk(const Received&) { return {OkPacket()}; }

// Faults.
// Drops the connection.
Step Hangup();
// Drops the connection with a reset: the client's next send fails at once.
Step Reset();
// Sends nothing more and reads (recording) until the client closes: a peer
// that stalls.
Step Silent();
// The same, keeping the bytes as they came rather than as packets (for what
// is not plain packets, or must be nothing at all).
Step TakeRest();
// Sleeps, reading nothing.
Step Pause(int milliseconds);
// Sends bytes as they are: no framing, a partial packet, a broken header.
Step Raw(Bytes bytes);
// Sends `bytes` one at a time, `gapMs` apart, until they are out or the
// client has gone.
Step Trickle(Bytes bytes, int gapMs);

// A point in the scripts that the test can wait for: `Reach` marks it
// passed, `Wait` blocks until it is (and returns at once if it was).
class Checkpoint {
 public:
  Checkpoint() : FPassed(FPromise.get_future().share()) {}
  void Pass();
  void Wait() const { FPassed.wait(); }

 private:
  std::promise<void> FPromise;
  std::shared_future<void> FPassed;
  std::atomic<bool> FDone{false};
};
Step Reach(Checkpoint& point);

// The peer itself: one script per connection, accepted in turn. After its
// steps a connection sends nothing more (the client that waits for more
// finds the stream ended) and reads, unrecorded, until the client closes.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<Script> connections);  // loopback TCP, ephemeral port
  ScriptedPeer(const std::string& socketPath, std::vector<Script> connections);  // local socket
  // Stop(): connections never made are knocked for.
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  uint16_t Port() const { return FServer.Port(); }
  const std::string& SocketPath() const { return FServer.SocketPath(); }
  // How many connections were accepted so far.
  int Made() const { return FMade; }
  // Waits until every script has ended (each connection must come).
  void Join() { FServer.Join(); }
  // Knocks for the connections the client never made (their scripts do not
  // run), then waits for the rest.
  void Stop();

  // What connection `index` received (after Join, or as far as it got).
  ConnectionRecord Record(int index);
  std::vector<Received> Packets(int index) { return Record(index).Packets; }
  Bytes LoginReply(int index) { return Record(index).LoginReply.Payload; }

 private:
  void Start(std::vector<Script> connections);

  FakeServer FServer;
  int FTotal = 0;
  std::atomic<int> FMade{0};
  std::atomic<bool> FStopping{false};
  std::mutex FLock;
  std::vector<ConnectionRecord> FRecords;
};

// The command codes among the received packets.
std::vector<uint8_t> Commands(const std::vector<Received>& packets);

}  // namespace wirecask::test
