// Writing without waiting, and waiting for either direction: what lets a
// pipeline read answers while statements are still going out.
#include "uMysqlVio.h"

#include "wsock.h"

namespace wirecask {

int32_t TMysqlVio::WriteNoWait(const uint8_t* buffer, int32_t count) {
  if (FTransportType == VioClosed) return -1;
  if (FTransportType == VioNamedPipe) return Write(buffer, count);
  const bool wasBlocking = IsBlocking();
  if (SetBlocking(false) != 0) return -1;
  const int32_t n = Write(buffer, count);
  const int error = FLastError;
  SetBlocking(wasBlocking);
  if (n > 0) return n;
  // Nothing taken now (TLS: a record waits to go out, or the write was
  // interrupted): try again once the socket takes more.
  return n < 0 && platform::ErrorIsRetry(error) ? 0 : -1;
}

int32_t TMysqlVio::WaitReadOrWrite(bool read, bool write, int64_t deadline) {
  if (FTransportType == VioClosed || FTransportType == VioNamedPipe) return -1;
  // Bytes already read ahead, or held by the stream (TLS: a record
  // decrypted in part), are readable now.
  if (read && (FAheadPos < FAheadEnd || StreamHolds())) return platform::PollReadable;
  const uint16_t events = static_cast<uint16_t>((read ? platform::PollReadable : 0) |
                                                (write ? platform::PollWritable : 0));
  uint16_t found = 0;
  const int rc = platform::WaitReady(FSocket, events, deadline, found);
  if (rc <= 0) return rc < 0 ? -1 : 0;
  // A hang-up or error shows as readable: the read reports it. Only a
  // writer is told of it as room, so that its write fails.
  if (!read && found != 0) return platform::PollWritable;
  return found & events;
}

}  // namespace wirecask
