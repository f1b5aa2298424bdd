// The detail of a failed connection (LastErrorDetail): the host and port
// asked for, and each address tried with the system's message.
#pragma once

#include <cstdint>
#include <string>

#include "wsock.h"

namespace wirecask {

// "127.0.0.1:3306" or "[::1]:3306": the address of a socket address record
// as the system filled it (IPv4 or IPv6; "?" for another family).
std::string EndpointText(const platform::TSocketAddress& address);

// The system's message for an error code, and the code: "Connection
// refused (111)".
std::string SystemMessage(int error);

// One attempt appended to the list: "ADDRESS: MESSAGE", separated by "; ".
void NoteAttempt(std::string& attempts, const platform::TSocketAddress& address, int error);

// The detail itself: "host 'HOST' port PORT: WHAT".
std::string ConnectDetail(const std::string& host, uint32_t port, const std::string& what);

// A name that gave no address: the lookup's code (not a system error
// number, whose message would mislead), "no address found (2)".
std::string LookupDetail(const std::string& host, uint32_t port, int error);

}  // namespace wirecask
