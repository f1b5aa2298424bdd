// Several servers: connecting through the list of hosts, and the check of
// the server's kind against the target after a login.
#include <algorithm>
#include <random>

#include "uMysqlClient.h"
#include "uMysqlClient_Hosts.h"
#include "uMysqlNet.h"

namespace wirecask {

namespace {

// One statement for both switches: read_only, and InnoDB opened read-only.
const std::string ReadOnlyQuery = "SELECT @@global.read_only, @@innodb_read_only";

std::mt19937& Shuffler() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

const char* TargetName(TMysqlTarget target) {
  return target == TMysqlTarget::ReadWrite ? "read-write" : "read-only";
}

}  // namespace

void TMysqlClient::SetHosts(const std::string& value) {
  CloseIfChanged(value != FOptions.Hosts);
  AssignText(FOptions.Hosts, value);
}

// Each entry in turn until one logs in and fits; the last one's error, and
// every entry's outcome in the detail, when none does.
bool TMysqlClient::ConnectThroughHosts() {
  std::vector<THostEntry> entries;
  std::string why;
  if (!ParseHostList(FOptions.Hosts, FOptions.Port, entries, why)) {
    FNet->SetError(WcBadHostList, why);
    return false;
  }
  if (FOptions.HostOrder == TMysqlHostOrder::Random) ShuffleHostEntries(entries);
  std::string outcomes;
  for (const THostEntry& entry : entries) {
    if (LoginAt(entry.Host, entry.Port, true)) return true;
    if (!outcomes.empty()) outcomes += "; ";
    outcomes += HostEntryName(entry) + ": " + std::to_string(LastErrorNo()) + " " + LastError();
  }
  FNet->Vio().SetErrorDetail(outcomes);
  return false;
}

void ShuffleHostEntries(std::vector<THostEntry>& entries) { std::shuffle(entries.begin(), entries.end(), Shuffler()); }

const std::string& ReadOnlyQueryText() { return ReadOnlyQuery; }

// Whether the server just logged in to is of the kind TargetSession asks
// for; one that is not gets the quit, and the error names it.
bool TMysqlClient::TargetFits() {
  if (FOptions.TargetSession == TMysqlTarget::Any) return true;
  bool readOnly = false;
  if (!AskReadOnly(readOnly)) return false;
  if (readOnly == (FOptions.TargetSession == TMysqlTarget::ReadOnly)) return true;
  SendQuit();
  RefuseTarget(readOnly);
  return false;
}

// The server is not of the kind asked for: the transport closed, 2072.
void TMysqlClient::RefuseTarget(bool readOnly) {
  const std::string server = HostEntryName({Host(), Port()});
  FNet->Close();
  FNet->SetError(WcTargetMismatch, FormatError("Server %-.100s is %s; the target is %s", server.c_str(),
                                               readOnly ? "read-only" : "read-write",
                                               TargetName(FOptions.TargetSession)));
}

// The answer to ReadOnlyQuery: read-only when either switch is on.
bool ReadsReadOnly(const TMysqlResult& result) { return result.Value(0) != "0" || result.Value(1) != "0"; }

// One statement: read-only when either switch is on.
bool TMysqlClient::AskReadOnly(bool& readOnly) {
  bool executed = false;
  const std::unique_ptr<TMysqlResult> result = Query(ReadOnlyQuery, true, executed);
  if (result == nullptr) {
    if (LastErrorNo() == 0) SetClientError(CrServerLost);
    return false;
  }
  readOnly = ReadsReadOnly(*result);
  return true;
}

}  // namespace wirecask
