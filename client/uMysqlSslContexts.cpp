#include "uMysqlSslContexts.h"

#include <atomic>
#include <list>
#include <mutex>

#include "files.h"

namespace wirecask {

namespace {

// The options and what their files were when the context was made: a file
// rewritten or replaced on disk gives a new key, so a new context, as a new
// context for every connection would have read it.
struct TContextKey {
  TSslContextOptions Options;
  platform::TFileStamp Key;
  platform::TFileStamp Cert;
  platform::TFileStamp CaFile;
  platform::TFileStamp CaPath;
  bool operator==(const TContextKey&) const = default;
};

TContextKey KeyOf(const TSslContextOptions& options) {
  return TContextKey{options, platform::StampOf(options.KeyFile), platform::StampOf(options.CertFile),
                     platform::StampOf(options.CaFile), platform::StampOf(options.CaPath)};
}

struct TEntry {
  TContextKey Key;
  std::shared_ptr<const TSslConnector> Connector;
};

// The kept contexts, the one used last first.
class TContextCache {
 public:
  // OpenSSL first: its clean-up at exit then runs after this cache's.
  TContextCache() { LoadOpenSsl(); }

  std::shared_ptr<const TSslConnector> Find(const TContextKey& key) {
    std::lock_guard<std::mutex> hold(FLock);
    return Promote(key);
  }

  // Keeps `made` for `key`, unless another thread kept one meanwhile: then
  // that one is taken, so that the connections of one key share one context.
  std::shared_ptr<const TSslConnector> Keep(const TContextKey& key, std::shared_ptr<const TSslConnector> made) {
    std::lock_guard<std::mutex> hold(FLock);
    if (auto kept = Promote(key)) return kept;
    FEntries.push_front(TEntry{key, std::move(made)});
    if (FEntries.size() > MaxSharedSslContexts) FEntries.pop_back();
    return FEntries.front().Connector;
  }

  size_t Kept() {
    std::lock_guard<std::mutex> hold(FLock);
    return FEntries.size();
  }

  std::atomic<uint64_t> Made{0};

 private:
  // The entry of `key` moved to the front; null when there is none.
  std::shared_ptr<const TSslConnector> Promote(const TContextKey& key) {
    for (auto entry = FEntries.begin(); entry != FEntries.end(); ++entry) {
      if (!(entry->Key == key)) continue;
      FEntries.splice(FEntries.begin(), FEntries, entry);
      return FEntries.front().Connector;
    }
    return nullptr;
  }

  std::mutex FLock;
  std::list<TEntry> FEntries;
};

TContextCache& Cache() {
  static TContextCache cache;
  return cache;
}

}  // namespace

std::shared_ptr<const TSslConnector> SharedSslContext(const TSslContextOptions& options, std::string& failure) {
  TContextCache& cache = Cache();
  // The files are looked at outside the lock, and a context is made outside
  // it too: a slow disk holds up no other connection.
  const TContextKey key = KeyOf(options);
  if (auto kept = cache.Find(key)) return kept;
  ++cache.Made;
  std::shared_ptr<const TSslConnector> made = NewSslContext(options, failure);
  if (!made) return nullptr;
  return cache.Keep(key, std::move(made));
}

TSslContextCounts SslContextCounts() {
  TContextCache& cache = Cache();
  return TSslContextCounts{cache.Kept(), cache.Made.load()};
}

}  // namespace wirecask
