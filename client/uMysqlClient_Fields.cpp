// Field packets: one per column, read by the answer reader into the
// descriptors of the result that will hold them, up to their end marker.
#include <new>

#include "uMysqlClient.h"
#include "uMysqlEngine_Answer.h"
#include "uMysqlNet.h"

namespace wirecask {

// The reader expects the field packets (a result header read, or
// ExpectFields), or has failed already (the descriptors alone past
// MaxResultBytes).
bool TMysqlClient::ReadFieldPackets() {
  TMysqlAnswerReader& answer = *FAnswer;
  if (answer.State() != TAnswerState::Fields) return FailAnswer();
  const uint32_t count = answer.FieldsCount();
  std::unique_ptr<TMysqlResult> result(new (std::nothrow) TMysqlResult(this, true));
  TMysqlField* fields = nullptr;
  try {
    if (result) fields = result->MakeFields(count);
  } catch (const std::bad_alloc&) {
    fields = nullptr;
  }
  answer.SetFields(fields);
  for (;;) {
    const int32_t length = FNet->SafeRead();
    if (length == -1) {
      answer.Fail();
      return false;
    }
    if (answer.FeedField(FNet->ReadPos(), static_cast<uint32_t>(length)) != TAnswerState::Fields) break;
  }
  if (answer.State() != TAnswerState::Columns) {
    result.reset();
    return FailAnswer();
  }
  FPendingResult = std::move(result);
  FFieldsCount = count;
  SetStatus(TMysqlStatus::GetResult);
  return true;
}

}  // namespace wirecask
