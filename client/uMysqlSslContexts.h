// The TLS contexts that connections share: one per set of context options
// (and versions of the files they name), made by the first connection that
// needs it and kept for the next ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "uMysqlSSL.h"

namespace wirecask {

// The most contexts kept at once; the one used longest ago is dropped for a
// new one. A connection holds its own context alive however long it runs.
inline constexpr size_t MaxSharedSslContexts = 8;

// The context for `options`: the one kept for the same option values whose
// key, certificate and CA file and CA directory are still the same files as
// when it was made (the same size, times and file), or a new one, kept from
// then on. A context that cannot be made is never kept: null, with the
// cause in OpenSSL's queue or `failure` (as NewSslContext). Safe to call
// from many threads at once.
std::shared_ptr<const TSslConnector> SharedSslContext(const TSslContextOptions& options, std::string& failure);

// What the shared contexts hold and have cost: the contexts kept now, and
// every context made since the process started (those that failed too).
struct TSslContextCounts {
  size_t Kept = 0;
  uint64_t Made = 0;
};
TSslContextCounts SslContextCounts();

}  // namespace wirecask
