#pragma once
// The HRESULTs and Windows Update result codes that cross the seam, by name,
// so that the real backend, the simulated machine and the callers mean the
// same values. Standard C++ only; the numbers are Windows' own.

#include <cstdint>

namespace quorlin::platform {

namespace hresult {

// A 32-bit HRESULT as written in Windows' headers, as the seam carries it.
constexpr long from_bits(std::uint32_t bits) { return static_cast<long>(static_cast<std::int32_t>(bits)); }

inline constexpr long kOk = 0;                                   // S_OK
inline constexpr long kFalse = 1;                                // S_FALSE
inline constexpr long kUnexpected = from_bits(0x8000FFFFu);      // E_UNEXPECTED
inline constexpr long kFail = from_bits(0x80004005u);            // E_FAIL
inline constexpr long kPointer = from_bits(0x80004003u);         // E_POINTER
inline constexpr long kAccessDenied = from_bits(0x80070005u);    // E_ACCESSDENIED
inline constexpr long kInvalidArg = from_bits(0x80070057u);      // E_INVALIDARG
inline constexpr long kRpcChangedMode = from_bits(0x80010106u);  // RPC_E_CHANGED_MODE
inline constexpr long kDispTypeMismatch = from_bits(0x80020005u);  // DISP_E_TYPEMISMATCH
inline constexpr long kWuNoUpdate = from_bits(0x80240024u);        // WU_E_NO_UPDATE
inline constexpr long kWuInvalidCriteria = from_bits(0x80240032u);  // WU_E_INVALID_CRITERIA
inline constexpr long kWuNameNotResolved = from_bits(0x8024402Cu);  // WU_E_PT_WINHTTP_NAME_NOT_RESOLVED

// SUCCEEDED(hr): S_FALSE and the other non-negative codes count as success.
constexpr bool succeeded(long hr) { return hr >= 0; }

}  // namespace hresult

// OperationResultCode of the Windows Update Agent, as OperationResult::result_code holds it.
namespace operation_code {
inline constexpr int NotStarted = 0;
inline constexpr int InProgress = 1;
inline constexpr int Succeeded = 2;
inline constexpr int SucceededWithErrors = 3;
inline constexpr int Failed = 4;
inline constexpr int Aborted = 5;
}  // namespace operation_code

}  // namespace quorlin::platform
