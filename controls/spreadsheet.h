#pragma once
// Reading workbooks without a spreadsheet program: ".xlsx" files (a zip of XML parts) and
// old ".xls" files (BIFF in a compound document), each cell as text. Numbers come
// without needless decimals, dates and times in the program's date layout, logical cells
// as "TRUE"/"FALSE", an empty cell as "".
//
// Files are outside input: a damaged, truncated or oversized file raises a Chinese
// message (ESheetError) and never reads past its limits. An ".xlsx" part is read as a
// stream, keeping only the cells inside the sheet's limits (65536 rows, 256 columns), and
// is taken only when its bytes are the ones the zip's directory describes (their count and
// checksum); an ".xls" workbook is checked whole before the library behind it reads it.
//
// TTavExcelApplication and its companions give the import the workbook, worksheet and
// cell operations it uses, numbered from 1 as a spreadsheet program numbers them; there is
// no program behind them, so showing and quitting do nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"

class ESheetError : public Exception {
  using Exception::Exception;
};

// One workbook file, read.
class TSheetReader {
 public:
  virtual ~TSheetReader() = default;
  virtual int SheetCount() const = 0;
  virtual std::string SheetName(int sheet) const = 0;  // 1-based
  // The cell's text; "" outside the sheet's cells. sheet, row and column are 1-based.
  virtual std::string CellText(int sheet, int row, int column) = 0;
};

// Opens a workbook by its contents: a zip file is read as ".xlsx", a compound document
// as ".xls". A missing file raises "Excel文件 <name> 不存在"; anything else unreadable
// raises ESheetError.
// maxPartBytes: the most bytes one XML part of an ".xlsx" may unpack to ("... 过大").
// env: the file layer for the checked copy of an ".xls" workbook made under the temporary
// root (see spreadsheetxls.h).
constexpr std::uint64_t kMaxSheetPartBytes = std::uint64_t(64) << 20;
class TFileEnv;
std::unique_ptr<TSheetReader> OpenSheetReader(const std::string& fileName, std::uint64_t maxPartBytes, TFileEnv& env);

// ---- the workbook wrappers ----

class TWorksheet {
 public:
  // A row outside 1..65536 raises "行数超界。1-65536", a column outside 1..256
  // "列数超界。1-256", before anything is read.
  std::string GetCellValue(int row, int column);
  int Number() const { return number_; }

 private:
  friend class TWorkSheets;
  TSheetReader* reader_ = nullptr;
  int number_ = 0;
};

class TWorkSheets {
 public:
  friend class TWorkBooks;
  // Raises "错误码:4" CR "调用WorkSheet下标越界,下标值:<n>" for a number outside the
  // workbook's sheets.
  TWorksheet& GetWorkSheet(int number);
  int Count() const;

 private:
  friend class TWorkBook;
  TSheetReader* reader_ = nullptr;
  TWorksheet sheet_;
};

class TWorkBook {
 public:
  TWorkSheets& GetWorkSheets() { return sheets_; }
  int Number() const { return number_; }

 private:
  friend class TWorkBooks;
  int number_ = 0;
  TWorkSheets sheets_;
};

class TWorkBooks {
 public:
  // Opens the file when a name is given (a missing file is an error), through env.
  TWorkBooks(const std::string& fileName, TFileEnv& env);
  int Count() const { return reader_ ? 1 : 0; }
  // Raises "错误码:3" CR "调用WorkBook下标越界,下标值:<n>" for a number outside 1..Count.
  TWorkBook& GetWorkBook(int number);

 private:
  std::unique_ptr<TSheetReader> reader_;
  TWorkBook book_;
};

class TTavExcelApplication {
 public:
  // Workbooks are read through env, which outlives the application.
  explicit TTavExcelApplication(TFileEnv& env);
  ~TTavExcelApplication();
  // Opens the workbook of that name when none is open yet; stores the name.
  void SetFileName(const std::string& fileName);
  const std::string& FileName() const { return fileName_; }
  // Nothing to show: no spreadsheet program runs.
  void SetVisible(bool) {}
  void Quit() {}
  TWorkBooks& GetWorkBooks();

 private:
  TFileEnv& env_;
  std::string fileName_;
  std::unique_ptr<TWorkBooks> books_;
};

// ---- writing a dataset as a workbook ----

class TDataSet;

struct TSheetExportOptions {
  std::string SheetName = "Sheet1";
  // The font of titles and data (the program's default when the name is empty).
  std::string FontName;
  double FontSize = 0;
};

// Writes the visible fields of a dataset as the one worksheet of an ".xlsx" workbook:
// their labels in row 1 (bold), then every record from the first, numbers as numbers,
// dates and times as such, memos whole, other blobs left out; each column as wide as its
// widest text. The workbook is made under the temporary root and replaces fileName
// through env, so a failure leaves an existing file as it was. The dataset is back on
// its record afterwards. Raises "不能写入电子表格文件: ..." on a failure.
void ExportDataSetToXlsx(TDataSet& ds, const std::string& fileName, TFileEnv& env,
                         const TSheetExportOptions& options = {});

// The name a chosen file gets when an ".xlsx" workbook is written to it: a spreadsheet
// program judges a file by its name and refuses one whose contents do not match, so a
// name typed with the old ".xls" becomes ".xlsx" (keeping the letters' case) and any other
// name without ".xlsx" gets it added.
std::string XlsxFileName(const std::string& chosen);
