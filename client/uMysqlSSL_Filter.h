// A TLS client without a transport: it is fed the bytes received from the
// server and hands out the bytes to send to it, and never waits. The same
// context (shared per set of options, uMysqlSslContexts.h), verification and
// settings as a connection's TLS over its socket; what differs is only where
// the records come from and go to (TSslEnds in memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uMysqlSSL.h"

namespace wirecask {

class TSslFilter {
 public:
  TSslFilter();
  ~TSslFilter();
  TSslFilter(const TSslFilter&) = delete;
  TSslFilter& operator=(const TSslFilter&) = delete;

  // A client in the context of `options` that expects the certificate of
  // `serverName`; false when it cannot be made: OpenSSL's queue holds the
  // cause (TakeSslError), or `failure` a text of the client's own.
  bool Start(const TSslContextOptions& options, const std::string& serverName, std::string& failure);

  enum class TStep : uint8_t {
    Done,       // the handshake is over
    WantInput,  // send what Output holds, then feed what the server sends
    Failed,     // OpenSSL's queue and VerifyResult say why
  };
  // Goes on with the handshake as far as the bytes fed allow.
  TStep Handshake();
  // Plain bytes read: how many; 0 once the server has closed TLS;
  // SslNothingNow when no whole record is there (feed more); -1 for a
  // failure (OpenSSL's queue says why; a stream that ended inside a record
  // is one).
  long Read(uint8_t* to, int32_t count);
  // Plain bytes taken to send (all of them, as records in Output); -1 for a
  // failure.
  long Write(const uint8_t* from, int32_t count);

  // The bytes received, in order (false, nothing taken, when memory ran
  // out), and the end of the stream.
  bool Feed(const uint8_t* data, size_t n);
  void EndInput() { FInEnded = true; }
  // The bytes to send, in order: the caller sends them and says how many
  // went (they are held until then).
  const std::vector<uint8_t>& Output() const { return FOut; }
  void Sent(size_t n);

  // Plain bytes decrypted and not read yet.
  bool HoldsPlain() const;
  // After Done: the suite agreed on. After Failed: why the server's
  // certificate was refused (X509_V_OK when that was not the cause).
  std::string Cipher() const;
  long VerifyResult() const;

 private:
  static long RecvIn(void* state, uint8_t* buffer, int32_t count);
  static long SendOut(void* state, const uint8_t* buffer, int32_t count);

  std::shared_ptr<const TSslConnector> FConnector;
  SSL* FSsl = nullptr;
  TSslEnds FEnds;
  std::vector<uint8_t> FIn;  // fed and not read by OpenSSL: [FInHead, end)
  size_t FInHead = 0;
  bool FInEnded = false;
  std::vector<uint8_t> FOut;
};

}  // namespace wirecask
