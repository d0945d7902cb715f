#pragma once
// The containers and records of ".xls" workbooks as this program checks and writes them.
// The library that reads the cells trusts the lengths it finds: a string longer than its
// record, a short number record or a string table that claims more strings than it holds
// make it read past its buffers. So the reader takes the workbook stream out of the
// compound document itself, checks every record the library reads against the format,
// and hands the library a new compound document holding only the checked stream.
#include <cstddef>
#include <string>
#include <string_view>

// The message of a workbook that fails a check.
constexpr const char* kXlsDamaged = "文件已损坏或不是Excel格式";

// The workbook stream of a compound document ("Workbook", or "Book" of the older
// format), and its name in streamName. Raises ESheetError(kXlsDamaged) for a document
// whose header, allocation tables, directory or stream chains are damaged.
std::string CompoundWorkbookStream(std::string_view file, std::string& streamName);

// A compound document of one stream under the root, with 512-byte sectors; a stream
// shorter than 4096 bytes is filled up with zero bytes to that length.
std::string MakeCompoundFile(std::string_view stream, const std::string& streamName);

// Checks the records of a workbook stream of the formats of 1995 (BIFF5) and 1997 on
// (BIFF8): every record lies inside the stream and within the format's record length,
// the strings of labels, formats, sheet names and the shared-string table lie inside
// their records (and the continuation records that follow), number and cell records
// have their full size and lie inside their sheet, no cell comes twice, sheet entries
// point at the start of a sheet, and the styles and shared strings that cells use exist.
// Returns the stream to hand on: its whole records, without the charts inside sheets
// (whose cached values the library would take for cells), the sheet entries pointing at
// the sheets' new places. Raises ESheetError(kXlsDamaged), or ESheetError saying that the
// workbook is encrypted.
std::string CheckBiffStream(std::string_view stream);
