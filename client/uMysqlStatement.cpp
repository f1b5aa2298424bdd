// The prepared statement's calls: each is the client's (uMysqlClient_Prepare.cpp).
#include "uMysqlStatement.h"

namespace wirecask {

TMysqlStatement::~TMysqlStatement() {
  // Detach has cleared the pointer when the client went first, so there is nothing left to tell
  // it.
  if (FClient == nullptr) return;
  Close();
  FClient->ForgetStatement(this);
}

const TMysqlField* TMysqlStatement::FieldDef(int32_t index) const {
  // With three fields, 0 to 2 give a pointer into FFields, while -1 and 3 give null.
  if (index < 0 || static_cast<size_t>(index) >= FFields.size()) return nullptr;
  return &FFields[static_cast<size_t>(index)];
}

std::unique_ptr<TMysqlResult> TMysqlStatement::Execute(std::initializer_list<TMysqlValue> values, bool store,
                                                       bool& executed) {
  // The span only views the list's array, which lives until the caller's full expression ends, so
  // no value is copied here.
  return Execute(std::span<const TMysqlValue>(values.begin(), values.size()), store, executed);
}

std::unique_ptr<TMysqlResult> TMysqlStatement::Execute(std::span<const TMysqlValue> values, bool store,
                                                       bool& executed) {
  // Set before the client check, so the early return does not leave the caller's old value
  // standing.
  executed = false;
  if (FClient == nullptr) return nullptr;
  return FClient->ExecuteStatement(*this, values, store, executed);
}

bool TMysqlStatement::SendLongData(uint32_t param, std::string_view chunk) {
  return FClient != nullptr && FClient->SendLongData(*this, param, chunk);
}

bool TMysqlStatement::Reset() { return FClient != nullptr && FClient->ResetStatement(*this); }

// Without its client (freed first) it was closed with the connection.
bool TMysqlStatement::Close() { return FClient == nullptr || FClient->CloseStatement(*this); }

// Afterwards Execute, SendLongData and Reset fail without touching the client, and Close reports
// true.
void TMysqlStatement::Detach() {
  FClient = nullptr;
  FClosed = true;
}

}  // namespace wirecask
