// No server of a test's own under Wine: starting one takes a shell script
// that a Windows program cannot run and wait for.
#include "RealServer.h"

namespace wirecask::test {

bool OwnServer::Possible() { return false; }

OwnServer::OwnServer(bool ssl, const std::string& bind) : FSsl(ssl), FBind(bind) {}

OwnServer::~OwnServer() = default;

std::string OwnServer::LogFile() const { return ""; }

std::string OwnServer::LastLog() const { return "no server of the test's own on this platform"; }

bool OwnServer::Start() { return false; }

std::string OwnServer::Certs() const { return ""; }

bool OwnServer::Stop() { return false; }

void OwnServer::Kill() {}

}  // namespace wirecask::test
