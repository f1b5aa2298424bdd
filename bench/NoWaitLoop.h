// One thread driving many connections without blocking, on epoll: every
// client's operation is moved on by Continue when its socket is ready, and
// the next one is started the moment the last has ended.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RawClient.h"
#include "uMysqlClient.h"

namespace wcbench {

enum class TNext { Started, Finished, Failed };

// Starts client i's next operation (its first, the first time): Started,
// Finished when it has no more work, or Failed with the reason in `error`.
using TStartNext = std::function<TNext(size_t i, std::string& error)>;

// Runs every client's operations until each has none left; false, with the
// failing client's error in `error`, at the first operation that fails.
bool DriveAll(std::vector<std::unique_ptr<wirecask::TMysqlClient>>& clients, const TStartNext& next,
              std::string& error);

// Logs every client in at once with StartConnect.
bool ConnectAll(std::vector<std::unique_ptr<wirecask::TMysqlClient>>& clients, std::string& error);

// Runs `sql` (stored) `count` times on every client, one statement at a time
// on each, every client's result taken and its first value checked.
bool QueryAll(std::vector<std::unique_ptr<wirecask::TMysqlClient>>& clients, const std::string& sql, int count,
              std::string& error);

// The floor of QueryAll: the raw clients on the same loop, each sending the
// statement and reading its answer when its socket is readable (a short
// answer comes whole, so the blocking read that follows does not wait).
// With `asTheLibrary`, every statement also makes the system calls the
// library makes beside the send and the read: the stale-input poll, the
// switch to non-blocking mode and back, and a read that finds nothing
// right after the send.
bool RawQueryAll(std::vector<std::unique_ptr<TRawClient>>& clients, const std::string& sql, int count,
                 bool asTheLibrary, std::string& error);

}  // namespace wcbench
