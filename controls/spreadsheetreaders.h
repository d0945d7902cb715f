#pragma once
// The two workbook readers behind OpenSheetReader and the cell texts they share.
#include <cstdint>
#include <memory>
#include <string>

#include "controls/spreadsheet.h"

// "Excel文件 <name> 无法读取：<why>".
std::string SheetDamaged(const std::string& fileName, const std::string& why);

// A number as a person reads it: whole numbers without decimals.
std::string SheetNumberText(double v);

// A serial date of a workbook in the program's layout: days since 1900-01-00 as the
// spreadsheet counts them (with its 29 February 1900), or since 1904-01-01 when date1904.
// timeOnly gives the time of day alone.
std::string SheetSerialDateText(double serial, bool timeOnly, bool date1904);

// An ".xlsx" workbook (a zip of XML parts), each part read as a stream.
std::unique_ptr<TSheetReader> OpenXlsxReader(const std::string& fileName, std::uint64_t maxPartBytes);

// An ".xls" workbook (BIFF in a compound document), checked whole before the library
// behind it reads a copy of it, which env writes under the temporary root.
std::unique_ptr<TSheetReader> OpenXlsReader(const std::string& fileName, TFileEnv& env);
