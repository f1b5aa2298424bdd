// The packet layer's exchanges without waiting: packets framed into a queue
// sent as the socket takes it, and read through the framer from what the
// transport holds now.
#include "uMysqlErrors.h"
#include "uMysqlNet.h"

namespace wirecask {

namespace {

// What the transport is asked for at most in one read.
constexpr size_t ReadUnit = 64u << 10;

}  // namespace

void TMysqlNet::BeginNoWait(bool dropWaiting) {
  // From one exchange without waiting to the next the socket stays in
  // non-blocking mode.
  if (FNoWait) {
    FFramer.DropInput();
    FNoWait = false;
  }
  ClearInput(dropWaiting);
  FNoWait = true;
  FFramer.UseCodec(FCodec);
  FFramer.SetCompress(FCompress);
  FFramer.SetMaxPacketSize(FMaxPacketSize);
  FFramer.SetBlockUnit(static_cast<uint32_t>(FBufferSize > 0 ? FBufferSize : InitialBufferSize));
  FFramer.StartCommand();
  FOut.clear();
  FOutSent = 0;
  FSentTotal = 0;
  FDroppingRows = false;
}

void TMysqlNet::EndNoWait() {
  FNoWait = false;
  // The blocking calls read through the read-ahead: the framer's input
  // goes, so that a connection holds one input buffer.
  FFramer.Release();
  FOut.clear();
  FOutSent = 0;
  FVio.SetBlocking(true);
}

bool TMysqlNet::QueueCommand(uint8_t command, const uint8_t* data, uint32_t length) {
  if (!FFramer.CanFrame(static_cast<uint64_t>(length) + 1)) {
    SetPacketTooLarge();
    return false;
  }
  FFramer.StartCommand();
  if (FFramer.AppendCommand(command, data, length, FOut)) return true;
  SetClientError(CrOutOfMemory);
  return false;
}

bool TMysqlNet::QueueCommandBehind(uint8_t command, const uint8_t* data, uint32_t length,
                                   int32_t& answerNumber) {
  FFramer.BeginAnswer(0);
  if (!FFramer.AppendCommand(command, data, length, FOut)) {
    SetClientError(CrOutOfMemory);
    return false;
  }
  answerNumber = FFramer.SequenceNumber();
  return true;
}

bool TMysqlNet::QueuePacket(const uint8_t* data, uint32_t length) {
  if (!FFramer.CanFrame(length)) {
    SetPacketTooLarge();
    return false;
  }
  if (FFramer.AppendPacket(data, length, FOut) && FFramer.Flush(FOut)) return true;
  SetClientError(CrOutOfMemory);
  return false;
}

int32_t TMysqlNet::SendQueued() {
  while (FOutSent < FOut.size()) {
    const size_t left = FOut.size() - FOutSent;
    const int32_t n = FVio.WriteNow(FOut.data() + FOutSent,
                                    static_cast<int32_t>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left));
    if (n == TMysqlVio::VioNotNow) return NetNotNow;
    if (n <= 0) {
      FVio.Close();
      SetClientError(CrServerLost);
      return -1;
    }
    FOutSent += static_cast<size_t>(n);
    FSentTotal += static_cast<uint64_t>(n);
  }
  FOut.clear();
  FOutSent = 0;
  return 0;
}

// What waits in the queue goes out first (an answer to the packet about to
// be read), under the write time-out and the call's bound.
bool TMysqlNet::SendQueuedWaiting() {
  for (;;) {
    const int32_t sent = SendQueued();
    if (sent != NetNotNow) return sent == 0;
    if (!WaitTransport(true)) return false;
  }
}

bool TMysqlNet::WaitTransport(bool writing) {
  uint32_t bound = 0;
  const int64_t deadline = FVio.DeadlineFor(writing ? FVio.WriteTimeout() : FVio.ReadTimeout(), bound);
  const int32_t ready = writing ? FVio.WaitReadOrWrite(false, true, deadline) : FVio.WaitForInput(deadline);
  if (ready > 0) return true;
  if (ready == 0)
    FVio.CloseTimedOut(bound);
  else
    FVio.Close();
  SetClientError(CrServerLost);
  return false;
}

// A framer status other than a packet or a need for more: the stream
// cannot be followed past it.
int32_t TMysqlNet::FramerFault(TFramerStatus status) {
  FVio.Close();
  if (status == TFramerStatus::Oversized)
    SetPacketTooLarge();
  else
    SetClientError(status == TFramerStatus::NoMemory ? CrOutOfMemory : CrServerLost);
  FReadLength = 0;
  return -1;
}

int32_t TMysqlNet::ReadNow(TOversized oversized) {
  for (;;) {
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    const TFramerStatus status = FFramer.Next(payload, length);
    if (status == TFramerStatus::Packet) {
      FReadPos = payload;
      FReadLength = static_cast<int32_t>(length);
      if (length == 0) return FramerFault(TFramerStatus::OutOfStep);
      if (FDroppingRows) {
        // The rows after one too long go up to their end marker (or an
        // error packet, which ends them too); then the 2020 is told.
        if (payload[0] != ErrorPacketMarker && !IsEndMarker(payload, FReadLength)) continue;
        FDroppingRows = false;
        FReadLength = 0;
        SetPacketTooLarge();
        return -1;
      }
      if (payload[0] != ErrorPacketMarker) return FReadLength;
      return TakeErrorPacket(FReadLength);
    }
    // A row too long is dropped as it arrives, and the rows after it, when
    // a read time-out bounds the drop; anything else too long loses the
    // stream.
    if (status == TFramerStatus::Oversized && oversized == TOversized::DropRows && FVio.ReadTimeout() != 0) {
      FFramer.SkipOversized();
      FDroppingRows = true;
      continue;
    }
    if (status != TFramerStatus::NeedMore) return FramerFault(status);
    size_t room = 0;
    uint8_t* space = FFramer.InputSpace(room);
    if (space == nullptr) return FramerFault(TFramerStatus::NoMemory);
    const int32_t got = FVio.ReadNow(space, static_cast<int32_t>(room < ReadUnit ? room : ReadUnit));
    if (got == TMysqlVio::VioNotNow) {
      FFramer.Commit(0);
      return NetNotNow;
    }
    if (got <= 0) {
      FFramer.Commit(0);
      FVio.Close();
      SetClientError(CrServerLost);
      return -1;
    }
    FFramer.Commit(static_cast<size_t>(got));
  }
}

// A blocking read while the framer holds the exchange: it waits for the
// transport between reads, under the read time-out and the call's bound.
int32_t TMysqlNet::SafeReadFramed(TOversized oversized) {
  if (!SendQueuedWaiting()) return -1;
  for (;;) {
    const int32_t length = ReadNow(oversized);
    if (length != NetNotNow) return length;
    if (!WaitTransport(false)) return -1;
  }
}

}  // namespace wirecask
