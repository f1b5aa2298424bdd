// The prepared statement's calls: each is the client's (uMysqlClient_Prepare.cpp).
#include "uMysqlStatement.h"

namespace wirecask {

TMysqlStatement::~TMysqlStatement() { Close(); }

const TMysqlField* TMysqlStatement::FieldDef(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= FFields.size()) return nullptr;
  return &FFields[static_cast<size_t>(index)];
}

std::unique_ptr<TMysqlResult> TMysqlStatement::Execute(std::initializer_list<TMysqlValue> values, bool store,
                                                       bool& executed) {
  return FClient->ExecuteStatement(*this, std::span<const TMysqlValue>(values.begin(), values.size()), store,
                                   executed);
}

std::unique_ptr<TMysqlResult> TMysqlStatement::Execute(std::span<const TMysqlValue> values, bool store,
                                                       bool& executed) {
  return FClient->ExecuteStatement(*this, values, store, executed);
}

bool TMysqlStatement::SendLongData(uint32_t param, std::string_view chunk) {
  return FClient->SendLongData(*this, param, chunk);
}

bool TMysqlStatement::Reset() { return FClient->ResetStatement(*this); }

bool TMysqlStatement::Close() { return FClient->CloseStatement(*this); }

}  // namespace wirecask
