// The arguments of the prepared statement's commands: the execution's
// (the statement's number, no cursor, one iteration, the NULL bitmap, the
// placeholders' types and their values in the binary format), long data,
// reset and close. Written without the command byte, which the packet
// layer adds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "uMysqlClient.h"

namespace wirecask {

inline constexpr uint8_t CmdStmtPrepare = 22;
inline constexpr uint8_t CmdStmtExecute = 23;
inline constexpr uint8_t CmdStmtSendLongData = 24;
inline constexpr uint8_t CmdStmtClose = 25;
inline constexpr uint8_t CmdStmtReset = 26;

// The execution of statement `id` with `values`, one per placeholder; a
// placeholder whose `longData` is set takes the long data sent for it (its
// value is not sent). Appends to `out`.
void AppendExecute(uint32_t id, std::span<const TMysqlValue> values, const std::vector<uint8_t>& longData,
                   std::string& out);
// Long data for placeholder `param` of statement `id`.
void AppendLongData(uint32_t id, uint32_t param, std::string_view chunk, std::string& out);

}  // namespace wirecask
