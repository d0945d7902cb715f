#pragma once
// Errors of the table engine: the exception class, the result-code texts, and the maps
// between the engine's field kinds and the dataset layer's field types.

#include <cstdint>
#include <functional>
#include <string>

#include "base/exception.h"
#include "db/fieldtype.h"

class PDXError : public Exception {
 public:
  using Exception::Exception;
};

// Engine result codes: 0 success, 1 at the beginning, 2 at the end, anything else an error.
using PDXResult = std::uint16_t;

namespace pdx {
constexpr PDXResult Ok = 0;
constexpr PDXResult AtBOF = 1;
constexpr PDXResult AtEOF = 2;
}  // namespace pdx

// The text of a result code; codes without a text give "Database Error: <code>".
std::string PDXErrorMessage(int code);

// Raises PDXError for every code but 0, 1 and 2 (those return true). The text is
// "<tableName>: <message>", where a "%s" in the message stands for the session name; for
// the lock codes 200..210 the name of the user holding the lock (lockOwner, may be empty
// or null) follows on a new line. File contents never act as a format pattern.
bool CheckPDXResult(const std::string& tableName, const std::string& sessionName, int code,
                    const std::function<std::string()>& lockOwner = {});
// The same for calls of a session: no table prefix, every non-zero code raises.
void CheckPDXSessionResult(const std::string& sessionName, int code);

TFieldType PDXFieldKindToFieldType(int kind);
std::uint8_t FieldTypeToPDXFieldKind(TFieldType type);

// Replaces each "%s" of pattern with arg and "%%" with "%"; nothing else is interpreted.
std::string PDXFormat(const std::string& pattern, const std::string& arg);
