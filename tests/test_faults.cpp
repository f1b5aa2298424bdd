// Fault injection with a scripted server: one whole session (greeting,
// login, a stored result, a used result, a local file upload; compressed
// and not) is served again and again, each time with one fault: the
// connection cut at every byte offset in turn, every byte corrupted in turn,
// a wrong sequence number on every packet (or block), an answer replaced by
// a broken one, the greeting held back past ConnectTimeout. Each time the
// client must report the fault with its error at the step that met it (or
// survive an undetectable one), and then work again on a fresh connection
// once it may reconnect. Crashes, leaks and stray memory accesses are the
// sanitizer build's to find; descriptors are counted here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeServer.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// ---------------------------------------------------------------------------
// The faults.

enum class FaultKind { None, Cut, Corrupt, WrongSeq, Replace, HoldGreeting };

// What a replaced answer becomes.
enum class Broken { OversizeHeader, ShortError, EmptyPacket, ShortGreeting, Protocol11 };

struct Fault {
  FaultKind Kind = FaultKind::None;
  size_t At = 0;       // Cut, Corrupt: byte offset; WrongSeq: unit index; Replace: answer index
  Broken With = Broken::EmptyPacket;
};

// The client's steps of a session. Each answer of the server belongs to one.
enum Step { StepConnect, StepStored, StepUsed, StepLoad, StepCount };
const char* const StepNames[StepCount] = {"connect", "stored result", "used result", "local file"};

// Where the bytes of a clean session went: for every byte and every unit
// (a packet, or a compressed block) the step whose answer it is part of;
// the offsets of the units' sequence bytes; the step of every answer.
struct Transcript {
  std::vector<int> StepOfByte;
  std::vector<int> StepOfUnit;
  std::set<size_t> SeqBytes;
  std::vector<int> StepOfAnswer;
};

const char* const StoredSql = "SELECT a, b FROM stored";
const char* const UsedSql = "SELECT a, b FROM used";

// ---------------------------------------------------------------------------
// The scripted server: answers what the client asks, the way a 3.23 server
// would, and applies the fault to the first connection of a case.

class SessionPeer {
 public:
  SessionPeer(FakeConnection& c, const Fault& fault, Transcript* record, std::atomic<bool>& faultOut)
      : FConn(c), FFault(fault), FRecord(record), FFaultOut(faultOut) {}

  void Serve() {
    if (FFault.Kind == FaultKind::HoldGreeting) {
      // Nothing is sent; the client gives up and closes.
      FConn.ReadToEnd();
      return;
    }
    GreetingSpec greeting;
    greeting.Capabilities = 0x202C;  // long flag, connect with db, compress, transactions
    if (!Answer(StepConnect, 0, {Greeting(greeting)})) return;
    Bytes reply;
    uint8_t seq = 0;
    if (!FConn.ReadPacket(reply, &seq)) return;
    const bool compress = reply.size() >= 2 && (reply[0] & 0x20) != 0;
    if (!Answer(StepConnect, static_cast<uint8_t>(seq + 1), {OkPacket()})) return;
    FCompress = compress;
    int queries = 0;
    for (;;) {
      Bytes command;
      if (!NextPacket(command, seq) || command.empty()) return;
      const std::string arg(command.begin() + 1, command.end());
      if (command[0] == CmdQuit) return;
      if (command[0] == CmdPing) {
        // The ping that a query sends first belongs to that query's step.
        if (!Answer(StepOfQuery(queries + 1), static_cast<uint8_t>(seq + 1), {OkPacket()})) return;
        continue;
      }
      if (command[0] != CmdQuery) {
        if (!Answer(StepConnect, static_cast<uint8_t>(seq + 1), {ErrPacket(1047, "Unknown command")})) return;
        continue;
      }
      ++queries;
      if (arg == StoredSql) {
        if (!Answer(StepStored, static_cast<uint8_t>(seq + 1), ResultSet(), true)) return;
      } else if (arg == UsedSql) {
        if (!Answer(StepUsed, static_cast<uint8_t>(seq + 1), ResultSet())) return;
      } else if (arg.rfind("LOAD DATA LOCAL INFILE '", 0) == 0) {
        const std::string file = arg.substr(24, arg.find('\'', 24) - 24);
        Bytes request{0xFB};
        request.insert(request.end(), file.begin(), file.end());
        if (!Answer(StepLoad, static_cast<uint8_t>(seq + 1), {request})) return;
        size_t lines = 0;
        for (;;) {
          Bytes block;
          if (!NextPacket(block, seq)) return;
          if (block.empty()) break;
          for (uint8_t b : block) lines += b == '\n';
        }
        if (!Answer(StepLoad, static_cast<uint8_t>(seq + 1), {OkPacket(lines, 0, 2, "Records: 3")})) return;
      } else {
        if (!Answer(StepStored, static_cast<uint8_t>(seq + 1), {ErrPacket(1064, "syntax")})) return;
      }
    }
  }

 private:
  static int StepOfQuery(int n) { return n >= 1 && n <= 3 ? n : StepStored; }

  static std::vector<Bytes> ResultSet() {
    return {{2},
            FieldPacket("t", "a", 11, 3, 0, 0),
            FieldPacket("t", "b", 20, 253, 0, 0),
            EndMarker(),
            RowPacket({"1", "one"}),
            RowPacket({"2", Null}),
            RowPacket({"3", ""}),
            EndMarker()};
  }

  // A compressed block, zlib-packed when it is 50 bytes or more.
  static Bytes Block(uint8_t seq, const Bytes& data) { return FrameBlock(seq, data, data.size() >= 50); }

  // Sends one answer: its packets, each as a unit of its own, or (with
  // compression) each in a block of its own or all in one block. False once
  // the connection is cut or the faulty answer is out (the server then
  // hangs up, so that a client misled by the fault never waits forever).
  bool Answer(int step, uint8_t seq, std::vector<Bytes> packets, bool oneBlock = false) {
    const size_t answer = FAnswers++;
    if (FRecord) FRecord->StepOfAnswer.push_back(step);
    std::vector<Bytes> units;
    if (FFault.Kind == FaultKind::Replace && FFault.At == answer) {
      units.push_back(BrokenUnit(seq));
      MarkFaulted();
    } else if (!FCompress) {
      for (const Bytes& p : packets) units.push_back(FramePacket(seq++, p));
    } else if (oneBlock) {
      Bytes data;
      for (const Bytes& p : packets) {
        const Bytes f = FramePacket(seq++, p);
        data.insert(data.end(), f.begin(), f.end());
      }
      units.push_back(Block(FBlockSeq++, data));
    } else {
      for (const Bytes& p : packets) units.push_back(Block(FBlockSeq++, FramePacket(seq++, p)));
    }
    for (Bytes& unit : units) {
      if (!Emit(unit, step)) return false;
    }
    return !FFaulted;
  }

  void MarkFaulted() {
    FFaulted = true;
    FFaultOut = true;
  }

  Bytes BrokenUnit(uint8_t seq) {
    const uint8_t unitSeq = FCompress ? FBlockSeq++ : seq;
    switch (FFault.With) {
      case Broken::OversizeHeader:
        // 16777215 bytes announced: more than the client's MaxPacketSize.
        return FCompress ? Block(unitSeq, {0xFF, 0xFF, 0xFF, seq}) : Bytes{0xFF, 0xFF, 0xFF, unitSeq};
      case Broken::ShortError: return Wrap(unitSeq, seq, {0xFF, 0x01, 0x00});
      case Broken::EmptyPacket: return Wrap(unitSeq, seq, {});
      case Broken::ShortGreeting: return Wrap(unitSeq, seq, {10, '3', '.', '2', '3', 0, 1, 0, 0, 0});
      case Broken::Protocol11: {
        GreetingSpec g;
        g.Protocol = 11;
        return Wrap(unitSeq, seq, Greeting(g));
      }
    }
    return {};
  }

  Bytes Wrap(uint8_t unitSeq, uint8_t seq, const Bytes& payload) {
    return FCompress ? Block(unitSeq, FramePacket(seq, payload)) : FramePacket(seq, payload);
  }

  bool Emit(Bytes unit, int step) {
    const size_t index = FUnits++;
    if (FRecord) {
      FRecord->StepOfUnit.push_back(step);
      FRecord->SeqBytes.insert(FSent + 3);
      FRecord->StepOfByte.insert(FRecord->StepOfByte.end(), unit.size(), step);
    }
    if (FFault.Kind == FaultKind::WrongSeq && FFault.At == index) {
      ++unit[3];
      MarkFaulted();
    }
    if (FFault.Kind == FaultKind::Corrupt && FFault.At >= FSent && FFault.At < FSent + unit.size()) {
      unit[FFault.At - FSent] ^= 0xFF;
      MarkFaulted();
    }
    if (FFault.Kind == FaultKind::Cut && FFault.At < FSent + unit.size()) {
      unit.resize(FFault.At - FSent);
      FConn.SendRaw(unit);
      FConn.Close();
      return false;
    }
    FConn.SendRaw(unit);
    FSent += unit.size();
    return true;
  }

  // The next packet the client sent, taken out of compressed blocks when
  // compression is on; `seq` is the sequence number to answer after.
  bool NextPacket(Bytes& payload, uint8_t& seq) {
    if (!FCompress) return FConn.ReadPacket(payload, &seq);
    for (;;) {
      if (FInput.size() >= 4) {
        const size_t n = FInput[0] | (FInput[1] << 8) | (FInput[2] << 16);
        if (FInput.size() >= 4 + n) {
          seq = FInput[3];
          payload.assign(FInput.begin() + 4, FInput.begin() + 4 + static_cast<long>(n));
          FInput.erase(FInput.begin(), FInput.begin() + 4 + static_cast<long>(n));
          return true;
        }
      }
      Bytes data;
      uint8_t blockSeq = 0;
      if (!FConn.ReadBlock(data, &blockSeq)) return false;
      FBlockSeq = static_cast<uint8_t>(blockSeq + 1);
      FInput.insert(FInput.end(), data.begin(), data.end());
    }
  }

  FakeConnection& FConn;
  Fault FFault;
  Transcript* FRecord;
  bool FCompress = false;
  bool FFaulted = false;
  std::atomic<bool>& FFaultOut;
  size_t FSent = 0;
  size_t FUnits = 0;
  size_t FAnswers = 0;
  uint8_t FBlockSeq = 0;
  Bytes FInput;
};

// Accepts connections until stopped; the first connection after Arm gets
// the fault, later ones (the client's reconnections) a clean session.
class FaultListener {
 public:
  FaultListener() {
    FListen = ListenOnLoopback(FPort);
    FThread = std::thread([this] { Loop(); });
  }
  ~FaultListener() {
    Stop();
    ::close(FListen);
  }

  uint16_t Port() const { return FPort; }

  void Arm(const Fault& fault, Transcript* record = nullptr) {
    std::lock_guard<std::mutex> lock(FMutex);
    FFault = fault;
    FRecord = record;
    FArmed = true;
  }

  // Waits until every connection the client made is served to its end: none
  // waits in the accept queue and none is being served.
  void Settle() {
    std::unique_lock<std::mutex> lock(FMutex);
    while (FServing || Pending()) FIdle.wait_for(lock, std::chrono::milliseconds(1));
  }

  // Waits until a connection that got its fault has been hung up on.
  void WaitForHangUpAfterFault() {
    std::unique_lock<std::mutex> lock(FMutex);
    while (FServing && FFaultOut) FIdle.wait_for(lock, std::chrono::milliseconds(1));
  }

  void Stop() {
    if (!FThread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStopping = true;
    }
    ::shutdown(FListen, SHUT_RDWR);  // wakes the poll
    FThread.join();
  }

 private:
  bool Pending() const {
    pollfd p{FListen, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
  }

  void Loop() {
    for (;;) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0) return;
      Fault fault;
      Transcript* record = nullptr;
      int fd;
      {
        // Taken under the lock, so that Settle never sees a connection
        // neither waiting nor served.
        std::lock_guard<std::mutex> lock(FMutex);
        if (FStopping) return;
        fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        if (FArmed) {
          fault = FFault;
          record = FRecord;
          FArmed = false;
        }
        FServing = true;
        FFaultOut = false;
      }
      const int flags = ::fcntl(fd, F_GETFL, 0);
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      // Every packet leaves at once (no wait for the peer's acknowledgement).
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // A client misled by a fault must not hold the server forever.
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      {
        FakeConnection c(fd);
        SessionPeer(c, fault, record, FFaultOut).Serve();
      }
      {
        std::lock_guard<std::mutex> lock(FMutex);
        FServing = false;
      }
      FIdle.notify_all();
    }
  }

  int FListen = -1;
  uint16_t FPort = 0;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FIdle;
  bool FServing = false;
  std::atomic<bool> FFaultOut{false};  // the connection served got its fault
  bool FStopping = false;
  bool FArmed = false;
  Fault FFault;
  Transcript* FRecord = nullptr;
};

// ---------------------------------------------------------------------------
// The client's side.

struct Outcome {
  bool Failed = false;
  int32_t Error = 0;
};
using Outcomes = std::array<Outcome, StepCount>;

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
  }
  return n;
}

class FaultSession {
 public:
  FaultSession(const FaultListener& server, bool compress, const std::string& file) : FFile(file) {
    FClient.SetHost("127.0.0.1");
    FClient.SetPort(server.Port());
    FClient.SetUser("u");
    FClient.SetCompress(compress);
    FClient.SetCompressLocal(compress);  // the listener is on this machine
    // Low enough for a header of 16777215 bytes to pass it.
    FClient.SetMaxPacketSize(MinMaxPacketSize);
  }

  TMysqlClient& Client() { return FClient; }

  // Runs the four steps; a step fails when the library reports a failure.
  Outcomes Run() {
    Outcomes out;
    auto record = [&](Step step, bool failed) { out[step] = {failed, FClient.LastErrorNo()}; };
    record(StepConnect, !FClient.Connect());
    bool executed = false;
    {
      std::unique_ptr<TMysqlResult> r = FClient.Query(StoredSql, true, executed);
      record(StepStored, !executed || (r && r->HadErrors()));
    }
    {
      std::unique_ptr<TMysqlResult> r = FClient.Query(UsedSql, false, executed);
      bool failed = !executed;
      if (r) {
        while (!r->Eof()) r->Next();
        failed = r->HadErrors();
      }
      record(StepUsed, failed);
    }
    {
      std::unique_ptr<TMysqlResult> r =
          FClient.Query("LOAD DATA LOCAL INFILE '" + FFile + "' INTO TABLE t", true, executed);
      record(StepLoad, !executed);
    }
    return out;
  }

  // A clean stored result over whatever connection the client now has.
  // A status word that says a transaction is open (a corrupted byte can
  // make one) keeps a lost connection from being replaced for the statement
  // that finds it lost and for the one after it; the third one connects.
  ::testing::AssertionResult WorksAgain() {
    FClient.SetShouldReconnect(true);
    const uint32_t status = FClient.ServerStatus();
    const bool transaction = (status & ServerStatusInTrans) || !(status & ServerStatusAutocommit);
    bool executed = false;
    std::unique_ptr<TMysqlResult> r = FClient.Query(StoredSql, true, executed);
    for (int retry = 0; transaction && !r && retry < 2; ++retry) r = FClient.Query(StoredSql, true, executed);
    if (!r) return ::testing::AssertionFailure() << "no result: " << FClient.LastErrorNo() << " " << FClient.LastError();
    if (r->HadErrors() || r->RowsCount() != 3 || r->FieldsCount() != 2)
      return ::testing::AssertionFailure() << "rows " << r->RowsCount() << ", errors " << r->HadErrors();
    const char* first = r->FieldValue(1);
    r->Last();
    if (first == nullptr || std::string(first) != "one" || std::string(r->FieldValue(0)) != "3")
      return ::testing::AssertionFailure() << "wrong values";
    return ::testing::AssertionSuccess();
  }

 private:
  TMysqlClient FClient;
  std::string FFile;
};

std::string Describe(const Outcomes& out) {
  std::string s;
  for (int i = 0; i < StepCount; ++i) {
    s += std::string(StepNames[i]) + ": ";
    s += out[static_cast<size_t>(i)].Failed ? "failed " + std::to_string(out[static_cast<size_t>(i)].Error) : "ok";
    s += i + 1 < StepCount ? ", " : "";
  }
  return s;
}

// The first failing step must be `step`, with `error`; every earlier step
// worked.
::testing::AssertionResult FirstFailure(const Outcomes& out, int step, int32_t error) {
  for (int i = 0; i < StepCount; ++i) {
    const Outcome& o = out[static_cast<size_t>(i)];
    if (i < step && o.Failed) return ::testing::AssertionFailure() << "early failure; " << Describe(out);
    if (i == step) {
      if (!o.Failed || o.Error != error)
        return ::testing::AssertionFailure() << "expected " << StepNames[i] << " to fail with " << error << "; "
                                             << Describe(out);
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "no such step";
}

class FaultInjection : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char path[] = "/tmp/wirecask-faults-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string content = "1\n2\n3\n";
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    FFile = path;
    FDescriptors = OpenDescriptors();
    // The clean session, recorded byte by byte.
    FServer.Arm(Fault(), &FClean);
    {
      FaultSession session(FServer, GetParam(), FFile);
      session.Client().SetShouldReconnect(false);
      const Outcomes out = session.Run();
      for (const Outcome& o : out) ASSERT_FALSE(o.Failed) << Describe(out);
    }
    FServer.Settle();
  }

  void TearDown() override {
    FServer.Settle();
    // Every socket of every case is closed again.
    EXPECT_EQ(OpenDescriptors(), FDescriptors);
    ::unlink(FFile.c_str());
  }

  // One case: the session with `fault`, then a clean query after it.
  Outcomes RunCase(const Fault& fault, bool reconnect = false) {
    FServer.Arm(fault);
    Outcomes out;
    {
      FaultSession session(FServer, GetParam(), FFile);
      session.Client().SetShouldReconnect(reconnect);
      if (fault.Kind == FaultKind::HoldGreeting) session.Client().SetConnectTimeout(1);
      out = session.Run();
      // A server that hangs up after its faulty answer is found by the
      // statement after it once that hang-up has arrived; one still on its
      // way shows only as that statement's lost answer.
      FServer.WaitForHangUpAfterFault();
      EXPECT_TRUE(session.WorksAgain()) << Describe(out);
    }
    FServer.Settle();
    return out;
  }

  FaultListener FServer;
  Transcript FClean;
  std::string FFile;
  size_t FDescriptors = 0;
};

TEST_P(FaultInjection, CutAtEveryByteIsLostConnectionAtThatStep) {
  const size_t total = FClean.StepOfByte.size();
  for (size_t at = 0; at < total; ++at) {
    SCOPED_TRACE("cut after " + std::to_string(at) + " of " + std::to_string(total) + " bytes");
    const Outcomes out = RunCase({FaultKind::Cut, at});
    const int step = FClean.StepOfByte[at];
    EXPECT_TRUE(FirstFailure(out, step, CrServerLost));
    // Without reconnection every later step fails too: the server is gone.
    for (int i = step + 1; i < StepCount; ++i) {
      EXPECT_TRUE(out[static_cast<size_t>(i)].Failed) << Describe(out);
      EXPECT_EQ(out[static_cast<size_t>(i)].Error, CrServerGoneError) << Describe(out);
    }
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_P(FaultInjection, CutAtEveryByteWithReconnectionRecoversAtTheNextStep) {
  // With ShouldReconnect a query sends no ping first while the connection
  // shows nothing waiting: the transcript is the one without.
  Transcript reconnecting;
  FServer.Arm(Fault(), &reconnecting);
  {
    FaultSession session(FServer, GetParam(), FFile);
    session.Client().SetShouldReconnect(true);
    const Outcomes out = session.Run();
    for (const Outcome& o : out) ASSERT_FALSE(o.Failed) << Describe(out);
  }
  FServer.Settle();
  ASSERT_EQ(reconnecting.StepOfByte, FClean.StepOfByte);
  for (size_t at = 0; at < reconnecting.StepOfByte.size(); ++at) {
    SCOPED_TRACE("cut after " + std::to_string(at) + " bytes");
    const Outcomes out = RunCase({FaultKind::Cut, at}, true);
    const int step = reconnecting.StepOfByte[at];
    for (int i = 0; i < StepCount; ++i) {
      const Outcome& o = out[static_cast<size_t>(i)];
      // The step that met the cut may fail with the lost connection; every
      // other step works, on a new connection.
      if (i == step && o.Failed) {
        EXPECT_EQ(o.Error, CrServerLost) << Describe(out);
      } else {
        EXPECT_FALSE(o.Failed) << Describe(out);
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_P(FaultInjection, CorruptedBytesAreFoundOrSurvived) {
  // What a corrupted byte can lead to, short of a crash: a lost connection
  // (a broken sequence, frame, block or answer), a packet too large, a short
  // error packet, a malformed greeting or its protocol version, a file
  // request for a name the statement did not give, or an error packet made
  // of an answer whose first byte became 0xFF (its number is then whatever
  // followed). A byte inside a value or a text is not found at all.
  const std::set<int32_t> clientErrors = {CrUnknownError,      CrVersionError,     CrServerHandshakeErr,
                                          CrServerLost,        CrServerGoneError,  CrNetPacketTooLarge,
                                          WcLocalFileRefused};
  const size_t total = FClean.StepOfByte.size();
  for (size_t at = 0; at < total; ++at) {
    SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(total) + " corrupted");
    const Outcomes out = RunCase({FaultKind::Corrupt, at});
    const int step = FClean.StepOfByte[at];
    if (FClean.SeqBytes.count(at) != 0) {
      EXPECT_TRUE(FirstFailure(out, step, CrServerLost));
    } else {
      for (int i = 0; i < step; ++i) EXPECT_FALSE(out[static_cast<size_t>(i)].Failed) << Describe(out);
    }
    // Only the answer turned into an error packet gives a number of its
    // own; the steps after a lost connection, refused a reconnection, say
    // that the server is gone.
    const Outcome& faulted = out[static_cast<size_t>(step)];
    for (int i = step; i < StepCount; ++i) {
      const Outcome& o = out[static_cast<size_t>(i)];
      if (o.Failed && clientErrors.count(o.Error) == 0) {
        EXPECT_TRUE(faulted.Failed) << Describe(out);
        EXPECT_EQ(o.Error, faulted.Error) << Describe(out);
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_P(FaultInjection, WrongSequenceNumberIsLostConnectionAtThatStep) {
  for (size_t unit = 0; unit < FClean.StepOfUnit.size(); ++unit) {
    SCOPED_TRACE("unit " + std::to_string(unit) + " out of sequence");
    const Outcomes out = RunCase({FaultKind::WrongSeq, unit});
    EXPECT_TRUE(FirstFailure(out, FClean.StepOfUnit[unit], CrServerLost));
  }
}

TEST_P(FaultInjection, BrokenAnswersGiveTheirErrors) {
  struct Case {
    Broken With;
    int32_t Error;
    bool GreetingOnly;
  };
  const Case cases[] = {
      {Broken::OversizeHeader, CrNetPacketTooLarge, false},
      {Broken::ShortError, CrUnknownError, false},
      {Broken::EmptyPacket, CrServerLost, false},
      {Broken::ShortGreeting, CrServerHandshakeErr, true},
      {Broken::Protocol11, CrVersionError, true},
  };
  for (const Case& k : cases) {
    for (size_t answer = 0; answer < FClean.StepOfAnswer.size(); ++answer) {
      if (k.GreetingOnly && answer != 0) break;
      SCOPED_TRACE("answer " + std::to_string(answer) + " broken (" + std::to_string(static_cast<int>(k.With)) + ")");
      const Outcomes out = RunCase({FaultKind::Replace, answer, k.With});
      EXPECT_TRUE(FirstFailure(out, FClean.StepOfAnswer[answer], k.Error));
    }
  }
}

TEST_P(FaultInjection, GreetingHeldBackPastConnectTimeoutIsLostConnection) {
  if (GetParam()) GTEST_SKIP() << "compression is agreed only after the greeting";
  const Outcomes out = RunCase({FaultKind::HoldGreeting, 0});
  EXPECT_TRUE(FirstFailure(out, StepConnect, CrServerLost));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjection, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Compressed" : "Plain";
                         });

}  // namespace
