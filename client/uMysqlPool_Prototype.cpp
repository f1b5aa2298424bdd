// A pool's connections, made from the prototype's options.
#include "uMysqlPool_Prototype.h"

#include <new>

namespace wirecask {

// Takes one copy of a client's settings and puts it on each connection the pool makes, so later
// changes to that client do not reach the pool. NewClient only builds the client, and Open also
// connects it.
TPoolPrototype::TPoolPrototype(const TMysqlClient& client)
    : Options(client.FOptions), SessionInit(client.FSessionInit), MaxPacketSize(client.MaxPacketSize()) {}

std::unique_ptr<TMysqlClient> TPoolPrototype::NewClient() const {
  try {
    auto client = std::make_unique<TMysqlClient>();
    client->FOptions = Options;
    client->FSessionInit = SessionInit;
    client->SetMaxPacketSize(MaxPacketSize);
    client->SetReadTimeout(Options.ReadTimeout);  // the transport keeps its own copies
    client->SetWriteTimeout(Options.WriteTimeout);
    return client;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<TMysqlClient> TPoolPrototype::Open(int32_t& errorNo, std::string& error) const {
  std::unique_ptr<TMysqlClient> client = NewClient();
  // There is no client to ask for its error here.
  if (client == nullptr) {
    errorNo = CrOutOfMemory;
    error = ClientErrorText(CrOutOfMemory);
    return nullptr;
  }
  if (client->Connect()) return client;
  // Copied out before the return, which destroys the client that holds them.
  errorNo = client->LastErrorNo();
  error = client->LastError();
  return nullptr;
}

}  // namespace wirecask
