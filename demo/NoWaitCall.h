// The window's calls that run without blocking its thread: the client's
// operation is started, and the message loop goes on, waking to advance it
// when its socket is ready or its time-out is due; the window repaints, and
// Escape cancels a statement, while every other input waits for the end.
#pragma once

#include <functional>
#include <memory>

#include "uMysqlClient.h"
#include "vcl/SysUtils.h"

// What Escape does during the call.
enum class TEscape { CancelsStatement, Ignored };

// Runs the operation that `start` begins (StartConnect, StartQuery, ...)
// to its end under the wait cursor, after painting the windows, as
// vcl::WhileWaiting runs a blocking call: Done or Failed (false from
// `start` is Failed, with the client's error state). With
// TEscape::CancelsStatement, Escape asks CancelQuery to end the statement,
// on a thread of its own, so that the window goes on painting while the
// second connection is made; the call ends once that connection has too.
wirecask::TMysqlStep RunWithoutBlocking(wirecask::TMysqlClient& client, const std::function<bool()>& start,
                                        TEscape escape);

// The window's connect, queries and ping: without blocking where that
// behaves as the blocking call does, else the blocking call. These take the
// blocking call: a closed connection, and with ShouldReconnect one the
// server has spoken on or hung up (the blocking call opens it again); a
// statement that may ask for a local file (only the blocking call uploads
// one); a connection over a pipe the message loop cannot wait for.
bool ConnectClient(wirecask::TMysqlClient& client);
std::unique_ptr<wirecask::TMysqlResult> QueryClient(wirecask::TMysqlClient& client, const vcl::String& sql,
                                                    bool store, bool& executed);
bool PingClient(wirecask::TMysqlClient& client);
