/*
 * Turns fuzz bytes into a client session against a scripted server and reads whatever the client
 * hands out, so that a wrong pointer or length ends in a memory error or an abort. ParseInput cuts
 * the bytes into options and server turns, TSession hands the turns to the transport before its
 * client connects, and the Exercise functions then walk the client and its results. The
 * transport's script and the flags here are shared by the whole process, so one session has to end
 * before the next begins.
 */
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "uMysqlNet.h"

namespace wirecask::fuzz {

// Must be set before a session is constructed: the constructor reads it to decide whether to load
// a script, and with it set the input's turns, split seed and wrap option go unused.
bool g_Recording = false;
bool g_UsesPrologue = false;

namespace {

// A greeting of a 3.23-era server, offering compression when asked to.
Bytes PrologueGreeting(bool compress) {
  const std::string version = "3.23.58-fuzz";
  Bytes g{10};
  g.insert(g.end(), version.begin(), version.end());
  g.push_back(0);
  const uint8_t thread[4] = {7, 0, 0, 0};
  g.insert(g.end(), thread, thread + 4);
  const char* scramble = "fuzzfuzz";
  g.insert(g.end(), scramble, scramble + 8);
  g.push_back(0);
  // Sums to 0x208D, or 0x20AD with the compression bit, and goes out low byte first: AD 20.
  const uint16_t caps = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x2000 | (compress ? 0x0020 : 0);
  g.push_back(static_cast<uint8_t>(caps));
  g.push_back(static_cast<uint8_t>(caps >> 8));
  g.push_back(8);  // language
  g.push_back(2);  // status: autocommit
  g.push_back(0);
  g.insert(g.end(), 13, 0);
  return g;
}

// Puts a packet header before the payload: three length bytes, low byte first, then the sequence
// number. The five-byte login answer sent with number 2 starts 05 00 00 02. The length bytes hold
// at most 0xFFFFFF, so a payload must not be longer.
Bytes Framed(uint8_t seq, const Bytes& payload) {
  const size_t n = payload.size();
  Bytes p{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16), seq};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

void WriteFileOnce(const std::string& path, size_t size) {
  struct stat st {};
  // Only the size is compared, so a file left by an earlier process is reused whatever its
  // content.
  if (::stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == size) return;
  std::string content;
  content.reserve(size);
  for (size_t line = 0; content.size() < size; ++line) content += std::to_string(line) + "\tfuzz line\n";
  content.resize(size);
  // Written aside and renamed, so that parallel fuzz jobs never read half a file.
  const std::string temp = path + "." + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // A short write counts as a failure, so a truncated file is removed instead of renamed into
  // place.
  const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (ok) ::rename(temp.c_str(), path.c_str());
  else ::unlink(temp.c_str());
}

// Volatile, so that the compiler can't drop the sums and with them the reads that are the point of
// touching a value.
volatile uint8_t g_Sink = 0;

void Touch(const char* text, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(text[i]));
  g_Sink = static_cast<uint8_t>(g_Sink + sum);
}

void TouchString(const std::string& s) { Touch(s.data(), s.size()); }

void TouchRow(const TMysqlResult& r) {
  // Runs one column past both ends: with 3 columns it asks for -1 to 3, so the accessors also have
  // to cope with indexes that name no column.
  for (int32_t i = -1; i <= r.FieldsCount(); ++i) {
    if (const TMysqlField* f = r.FieldDef(i)) {
      TouchString(f->Name);
      TouchString(f->Table);
      TouchString(f->Db);
      TouchString(f->OrgTable);
      TouchString(f->OrgName);
      g_Sink = static_cast<uint8_t>(g_Sink + f->FieldType + f->Length + f->Max_Length + f->Flags + f->Decimals +
                                    f->CharsetNr);
    }
    const char* value = r.FieldValue(i);
    const uint32_t length = r.FieldLength(i);
    const bool isNull = r.FieldIsNull(i);
    if (value != nullptr) {
      if (isNull) Broken("a NULL value has a text");
      if (r.HasLengths()) {
        Touch(value, length);
        // Every value handed out ends with a zero byte behind its full length.
        if (value[length] != 0) Broken("a value is not zero-terminated at its length");
      } else {
        // Without lengths the zero byte is the only end known, so a value that contains a zero is
        // read just up to it.
        Touch(value, std::strlen(value));
      }
    } else if (r.HasLengths() && length != 0) {
      Broken("an absent value has a length");
    }
  }
  g_Sink = static_cast<uint8_t>(g_Sink + r.RecNo() + r.Eof() + r.Bof() + r.ReadState());
  if (r.CurrentRow() != nullptr) g_Sink = static_cast<uint8_t>(g_Sink + 1);
  if (r.Lengths() != nullptr) g_Sink = static_cast<uint8_t>(g_Sink + 1);
}

}  // namespace

void Broken(const char* what) {
  std::fprintf(stderr, "wirecask fuzz: invariant broken: %s\n", what);
  std::abort();
}

bool ParseInput(const uint8_t* data, size_t size, TFuzzInput& input) {
  if (size < 2) return false;
  input.Options = data[0];
  input.Split = data[1];
  input.Turns.clear();
  size_t pos = 2;
  while (pos < size) {
    size_t n = data[pos];
    if (pos + 1 < size) n |= static_cast<size_t>(data[pos + 1]) << 8;
    pos += 2;
    // With a single byte left, the step over the length field ends one past the input. Without
    // this clamp the subtraction on the next line would wrap to a huge number; with it the byte
    // becomes an empty turn.
    if (pos > size) pos = size;
    // A length of 3 with only 2 bytes left gives a turn of those 2 bytes.
    if (n > size - pos) n = size - pos;
    input.Turns.emplace_back(data + pos, data + pos + n);
    pos += n;
  }
  return true;
}

Bytes EncodeInput(const TFuzzInput& input) {
  Bytes out{input.Options, input.Split};
  for (const Bytes& turn : input.Turns) {
    size_t at = 0;
    // A turn longer than a length field can say goes as several turns.
    do {
      // A turn of 70000 bytes goes out as 65535 and 4465, which ParseInput reads back as two
      // turns. The loop tests its condition last, so an empty turn still writes its zero length.
      const size_t n = std::min<size_t>(turn.size() - at, 0xFFFF);
      out.push_back(static_cast<uint8_t>(n));
      out.push_back(static_cast<uint8_t>(n >> 8));
      out.insert(out.end(), turn.begin() + static_cast<long>(at), turn.begin() + static_cast<long>(at + n));
      at += n;
    } while (at < turn.size());
  }
  return out;
}

TSession::TSession(const TFuzzInput& input, bool prologue) : FInput(input) {
  g_UsesPrologue = prologue;
  FClient = std::make_unique<TMysqlClient>();
  TMysqlClient* client = FClient.get();
  if (!g_Recording) {
    TTransportScript script;
    // Without the prologue, the input's own turns have to serve as greeting and login answer.
    if (prologue) {
      script.Prologue.push_back(Framed(0, PrologueGreeting((input.Options & OptCompress) != 0)));
      // Sequence number 2, because the greeting is 0 and the client's login packet is 1.
      script.Prologue.push_back(Framed(2, Bytes{0, 0, 0, 2, 0}));
    }
    script.Turns = input.Turns;
    script.Wrap = (input.Options & OptWrap) != 0;
    script.SplitSeed = input.Split;
    // Asked again for each input turn while wrapping is on, since the client's compression state
    // can change during a session. The script keeps a raw pointer to the client, which the
    // destructor drops by resetting the transport.
    script.ClientCompresses = [client] { return client->Net().Compress(); };
    LoadScript(std::move(script));
  }
  client->SetHost("127.0.0.1");
  client->SetPort(3306);
  client->SetUser(FuzzUser);
  client->SetDb(FuzzDb);
  client->SetCompress((input.Options & OptCompress) != 0);
  client->SetCompressLocal(true);  // the scripted server is on 127.0.0.1
  client->SetShouldReconnect((input.Options & OptReconnect) != 0);
}

TSession::~TSession() {
  ExerciseClient(*FClient);
  FClient.reset();  // closes with the quit command, still over the transport
  // Comes after the client is gone, because closing still needs the script's state. While
  // recording it does nothing, so the recorded turns survive the session.
  ResetTransport();
}

void TSession::Run(const std::string& sql, bool store, uint8_t walk) {
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = FClient->Query(sql, store, executed);
  if (result && !executed) Broken("a result without execution");
  ExerciseClient(*FClient);
  ExerciseResult(result.get(), walk);
  // Freed between the two looks at the client, so its state is checked both with the result open
  // and after its release.
  result.reset();
  ExerciseClient(*FClient);
}

void ExerciseClient(const TMysqlClient& c) {
  if (c.LastError().size() > 200) Broken("an error text longer than 200 characters");
  TouchString(c.LastError());
  TouchString(c.ServerVersion());
  TouchString(c.Info());
  TouchString(c.Host());
  TouchString(c.UnixSocket());
  TouchString(c.Db());
  g_Sink = static_cast<uint8_t>(g_Sink + c.ThreadId() + c.AffectedRows() + c.LastInsertId() +
                                c.ServerCapabilities() + c.ServerStatus() + c.ServerLanguage() +
                                c.ExtraInfo() + c.ProtocolVersion() + c.LastErrorNo() + c.Connected() +
                                static_cast<uint8_t>(c.Status()) + c.WarningCount() + c.MoreResults() +
                                c.Layout41());
  if (c.Status() == TMysqlStatus::UseResult && c.CurrentResult() == nullptr)
    Broken("a client streaming rows without a current result");
  if (c.MoreResults() && (c.Status() != TMysqlStatus::Ready || !c.Layout41()))
    Broken("results to come while a result is read, or outside the 4.1 layout");
}

// Accepts null, since a failed query gives no result. A stored result gets the full tour, with
// `walk` choosing only one record number; for a used result the low two bits of `walk` choose how
// far it is read.
void ExerciseResult(TMysqlResult* r, uint8_t walk) {
  if (r == nullptr) return;
  TouchRow(*r);
  if (r->Stored()) {
    r->FetchLengths();
    TouchRow(*r);
    while (!r->Eof()) {
      r->Next();
      TouchRow(*r);
    }
    r->Last();
    TouchRow(*r);
    r->Prior();
    r->SetHasLengths(true);
    TouchRow(*r);
    r->First();
    // Steps back from the first row, to a position before the start.
    r->Prior();
    TouchRow(*r);
    const uint64_t rows = r->RowsCount();
    // The remainder keeps the record inside the result: walk 7 over 5 rows picks record 2. With no
    // rows the division is avoided and `walk` itself serves as a position that has no row.
    r->SetRecNo(static_cast<int32_t>(rows == 0 ? walk : walk % rows));
    r->FetchLengths();
    TouchRow(*r);
    r->SetRecNo(-1);
    // One past the last record, as -1 above is one before the first; with 5 rows the valid numbers
    // are 0 to 4.
    r->SetRecNo(static_cast<int32_t>(rows));
    TouchRow(*r);
    return;
  }
  // A used result: read a few rows, or to the end, or leave it unfinished.
  switch (walk & 3) {
    case 0:
      while (!r->Eof()) {
        r->Next();
        TouchRow(*r);
      }
      break;
    case 1:
      r->Last();
      TouchRow(*r);
      break;
    case 2:
      r->Next();
      TouchRow(*r);
      // Backward steps on a result that is streamed forward; whatever they do, the row must still
      // be readable afterwards.
      r->First();
      r->Prior();
      r->FetchLengths();
      TouchRow(*r);
      break;
    default:
      break;  // freed after its first row: the rest is drained
  }
  // After case 0 the result is already at its end, so this asks for a row beyond it.
  r->Next();
  TouchRow(*r);
}

const std::string& SmallLocalFile() {
  // The initializer runs on the first call only, and later calls return the same string. The path
  // comes back even if the file could not be written.
  static const std::string path = [] {
    std::string p = "/tmp/wirecask-fuzz-small.csv";
    WriteFileOnce(p, 300);
    return p;
  }();
  return path;
}

const std::string& LargeLocalFile() {
  static const std::string path = [] {
    std::string p = "/tmp/wirecask-fuzz-large.csv";
    WriteFileOnce(p, 130000);
    return p;
  }();
  return path;
}

}  // namespace wirecask::fuzz
