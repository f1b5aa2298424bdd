/*
 * Turns lists of steps into server behaviour: each factory returns a closure that acts on a Peer,
 * and the server's callback runs a connection's closures in order. Peer carries the sequence
 * number over from what it reads to what it sends, and files what it received in the connection's
 * record, under a lock shared with the test's thread. Stopping sets a flag, connects in place of
 * clients that never came, and joins.
 */
#include "ScriptedPeer.h"

#include <chrono>
#include <thread>

#include "TestNet.h"
#include "uMysqlCT.h"

namespace wirecask::test {

namespace {

// How long the peer waits for a client that went wrong before giving up.
constexpr int PeerWaitSeconds = 20;

}  // namespace

bool Peer::Read(Bytes* payload) {
  Received r;
  if (!Conn.ReadPacket(r.Payload, &r.Seq)) return false;
  // A reply to packet 0 goes out as 1; after 255 the number wraps to 0.
  Seq = static_cast<uint8_t>(r.Seq + 1);
  if (payload) *payload = r.Payload;
  // Locked only after the blocking read, so Record() never waits for the client to send.
  std::lock_guard<std::mutex> hold(FLock);
  FRecord.Packets.push_back(std::move(r));
  return true;
}

bool Peer::ReadLoginReply() {
  Received r;
  if (!Conn.ReadPacket(r.Payload, &r.Seq)) return false;
  Seq = static_cast<uint8_t>(r.Seq + 1);
  std::lock_guard<std::mutex> hold(FLock);
  FRecord.LoginReply = std::move(r);
  return true;
}

void Peer::ReadRest() {
  Bytes rest = Conn.ReadToEnd();
  std::lock_guard<std::mutex> hold(FLock);
  FRecord.Rest.insert(FRecord.Rest.end(), rest.begin(), rest.end());
}

Step Greet(const GreetingSpec& spec) { return GreetWith(Greeting(spec)); }

Step GreetWith(const Bytes& body) {
  return [body](Peer& p) {
    p.Seq = 0;
    p.Send(body);
  };
}

Step Login(const Bytes& answer) {
  return [answer](Peer& p) {
    if (p.ReadLoginReply()) p.Send(answer);
  };
}

Step TakeLoginReply() {
  return [](Peer& p) { p.ReadLoginReply(); };
}

Step Answer(std::vector<Bytes> packets) {
  return [packets](Peer& p) {
    if (!p.Read()) return;
    for (const Bytes& b : packets) p.Send(b);
  };
}

Step Then(std::vector<Bytes> packets) {
  return [packets](Peer& p) {
    for (const Bytes& b : packets) p.Send(b);
  };
}

Step Take() {
  return [](Peer& p) { p.Read(); };
}

Step AnswerEach(Answerer answer) {
  return [answer](Peer& p) {
    Bytes command;
    while (p.Read(&command)) {
      if (!command.empty() && command[0] == CmdQuit) return;
      // Read() has already moved Seq one past the command, so one is taken off to give the
      // command's own number.
      Received r{static_cast<uint8_t>(p.Seq - 1), command};
      for (const Bytes& b : answer(r)) p.Send(b);
    }
  };
}

Step Hangup() {
  return [](Peer& p) { p.Conn.Close(); };
}

Step Reset() {
  return [](Peer& p) {
    if (p.Conn.Fd() >= 0) net::ResetOnClose(p.Conn.Fd());
    p.Conn.Close();
  };
}

Step Silent() {
  return [](Peer& p) {
    while (p.Read()) {
    }
  };
}

Step TakeRest() {
  return [](Peer& p) { p.ReadRest(); };
}

Step Pause(int milliseconds) {
  return [milliseconds](Peer&) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
}

Step Raw(Bytes bytes) {
  return [bytes](Peer& p) { p.Conn.SendRaw(bytes); };
}

Step Trickle(Bytes bytes, int gapMs) {
  return [bytes, gapMs](Peer& p) {
    for (uint8_t b : bytes) {
      // Sent directly on the socket, because the result is needed to notice that the client has
      // gone.
      if (p.Conn.Fd() < 0 || net::SendSome(p.Conn.Fd(), &b, 1) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
  };
}

void Checkpoint::Pass() {
  // Setting a promise twice throws, so only the first pass does it.
  if (!FDone.exchange(true)) FPromise.set_value();
}

Step Reach(Checkpoint& point) {
  // Held by reference: the checkpoint must outlive the running scripts.
  return [&point](Peer&) { point.Pass(); };
}

ScriptedPeer::ScriptedPeer(std::vector<Script> connections) { Start(std::move(connections)); }

ScriptedPeer::ScriptedPeer(const std::string& socketPath, std::vector<Script> connections)
    : FServer(socketPath) {
  Start(std::move(connections));
}

ScriptedPeer::~ScriptedPeer() { Stop(); }

void ScriptedPeer::Start(std::vector<Script> connections) {
  FTotal = static_cast<int>(connections.size());
  // Sized before the thread starts, since each Peer keeps a reference to its record and a later
  // resize could move it.
  FRecords.resize(connections.size());
  FServer.Run(
      [this, connections](FakeConnection& c, int index) {
        FMade = index + 1;
        if (FStopping) return;
        net::LimitReceiveWait(c.Fd(), PeerWaitSeconds);
        net::LimitSendWait(c.Fd(), PeerWaitSeconds);
        // Each scripted packet leaves at once rather than waiting for the
        // client's acknowledgement of the one before.
        net::NoDelay(c.Fd());
        Peer peer(c, FRecords[static_cast<size_t>(index)], FLock);
        for (const Step& step : connections[static_cast<size_t>(index)]) step(peer);
        if (c.Fd() < 0) return;
        // Ending only the sending side lets the client read everything up to the end of the
        // stream; closing with unread input could reset the connection and lose the last answer.
        net::ShutdownWrite(c.Fd());
        c.ReadToEnd();
      },
      FTotal);
}

void ScriptedPeer::Stop() {
  // Set before knocking, so that the callback returns without running a script on a knock.
  FStopping = true;
  if (SocketPath().empty()) {
    // With three scripts and one connection made, this knocks twice.
    for (int i = FMade; i < FTotal; ++i) net::Knock(Port());
  }
  FServer.Join();
}

ConnectionRecord ScriptedPeer::Record(int index) {
  std::lock_guard<std::mutex> hold(FLock);
  return FRecords.at(static_cast<size_t>(index));
}

std::vector<uint8_t> Commands(const std::vector<Received>& packets) {
  std::vector<uint8_t> codes;
  // An empty packet counts as 0, which keeps the codes aligned with the packets.
  for (const Received& r : packets) codes.push_back(r.Payload.empty() ? 0 : r.Payload[0]);
  return codes;
}

}  // namespace wirecask::test
