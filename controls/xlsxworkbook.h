#pragma once
// One ".xlsx" workbook being written through the workbook library: the grid's export
// (controls/spreadsheet.h) and the reports' spreadsheet output (report/excel.h) fill its
// worksheets with the library's calls on Book().
//
// The library writes the workbook to a new temporary file under the program's temporary
// root (its own scratch files go there too); once the workbook is closed, SaveAs copies
// the bytes to their file through the file layer handed in (atomic replace), so a failure
// leaves an existing file as it was. The temporary file is removed when the object goes,
// whether or not the workbook was saved.
//
//   TXlsxWorkbook x(env, "ex");
//   if (!x.Book()) ...;                         // the library could not start a workbook
//   lxw_worksheet* ws = workbook_add_worksheet(x.Book(), "Sheet1"); ...
//   if (x.Close() != LXW_NO_ERROR) ...;         // the library's reason: lxw_strerror
//   x.SaveAs(fileName);

#include <xlsxwriter.h>

#include <string>

class TFileEnv;

class TXlsxWorkbook {
 public:
  // tempPrefix starts the temporary file's name (see CreateTempFile); the file layer must
  // outlive the object. Raises EFCreateError when the temporary file cannot be made.
  TXlsxWorkbook(TFileEnv& env, const std::string& tempPrefix);
  ~TXlsxWorkbook();
  TXlsxWorkbook(const TXlsxWorkbook&) = delete;
  TXlsxWorkbook& operator=(const TXlsxWorkbook&) = delete;

  // The workbook being written; null when the library could not start it, and after Close.
  lxw_workbook* Book() const { return book_; }
  // Closes the workbook: the library writes the temporary file. Returns the library's
  // result; the workbook is gone either way.
  lxw_error Close();
  // Writes the closed workbook's bytes to fileName through the file layer.
  void SaveAs(const std::string& fileName);

 private:
  TFileEnv& env_;
  std::string tempName_;
  std::string tempDir_;  // the library keeps a pointer to it while the workbook is open
  lxw_workbook* book_ = nullptr;
};
